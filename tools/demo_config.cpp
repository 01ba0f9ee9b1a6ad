// Writes the demo station's Config.xml the way a save from the window
// would, password protected, so the demo starts with a working profile 1.
//
//   vistamat_demo_config STATION_FOLDER HOST:PORT USER PASSWORD LOCAL_FOLDER

#include <cstdio>

#include "config/config.hpp"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s STATION_FOLDER HOST:PORT USER PASSWORD LOCAL_FOLDER\n", argv[0]);
        return 2;
    }
    vistamat::Config config;
    vistamat::FtpProfile& demo = config.FTP1;
    demo.FtpNom = "Démo";
    demo.FtpActif = "true";
    demo.FtpSecure = "false";
    demo.FtpAdress = argv[2];
    demo.FtpUser = argv[3];
    demo.FtpPassw = argv[4];
    demo.DossierLocal = argv[5];
    const auto written = vistamat::write_config(argv[1], config);
    if (!written) {
        std::fprintf(stderr, "cannot write Config.xml: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

// AppState as the program builds it, with a real runtime and a real server:
// the configuration read from the station folder and the streams' lines
// reaching the log after the start-up line.

#include <gtest/gtest.h>

#include <thread>

#include "engine/runtime.hpp"
#include "support/ftp_server.hpp"
#include "support/log_lines.hpp"
#include "support/station_config.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_state.hpp"
#include "ui/headless.hpp"

namespace vistamat {
namespace {

TEST(AppStateConstruction, ActiveProfileConnectsAndItsLinesFollowTheStartupLine) {
    test::TempDir station;
    test::PyFtpServer server;
    // The password as a station would type it into the file by hand.
    Config config;
    config.FTP2.FtpActif = "true";
    config.FTP2.FtpAdress = "localhost:" + std::to_string(server.port());
    config.FTP2.FtpUser = server.user();
    config.FTP2.FtpPassw = server.password();
    config.General.AppWidth = "1234";
    test::write_station_config(station.path(), config);
    // With its status pictures, which the log would otherwise say are missing.
    std::filesystem::create_directories(station / "Status");
    test::write_file(station / "Status" / "OnAir.gif", "GIF89a on air");
    test::write_file(station / "Status" / "OffAir.gif", "GIF89a off air");

    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    {
        test::HeadlessUi ui;
        AppState state(ui.context(), Station::at(station.path()).value(), runtime.value()->executor());
        const Application& core = state.core();
        EXPECT_EQ(core.station().folder(), station.path());
        EXPECT_EQ(core.edited().General.AppWidth, "1234");
        EXPECT_EQ(core.saved(), core.edited());
        EXPECT_EQ(state.top_panel().view(), View::Log);
        EXPECT_EQ(state.settings().selected_profile(), Slot(1));

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test::lines_ending_with(core.log_lines(), "FTP2: [SUCCÈS] Connecté") == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            ui.frame(state);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(test::lines_ending_with(core.log_lines(), "FTP2: [SUCCÈS] Connecté") > 0);
        EXPECT_EQ(core.log_lines().front().text, "Démarrage de Vistamat...");
        EXPECT_TRUE(core.log_lines()[2].text.ends_with(" - FTP2: Connexion à localhost:" + std::to_string(server.port()) + "..."));
        for (const auto& [line, severity] : core.log_lines()) EXPECT_EQ(line.find("FTP1"), std::string::npos) << line;
    }
    runtime.value().reset();  // after the window's state, as the program does
}

}  // namespace
}  // namespace vistamat

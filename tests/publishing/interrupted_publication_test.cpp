// A publication the server refuses half-way: the server's history is left
// as it was and the picture stays to be published. A station killed in the
// middle of a publication is in interrupted_publication_posix_test.cpp.

#include <gtest/gtest.h>

#include "publishing/history.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::PyFtpServer;
using test::TempDir;

constexpr int OLD_PICTURES = 5;

std::string old_picture(int index) { return "old picture " + std::to_string(index); }

// A server that holds a history of OLD_PICTURES, and a station whose
// decoder left one picture, new.jpg.
struct Station {
    Station(test::FtpServerOptions options, const std::string& picture) : server(std::move(options)) {
        std::filesystem::create_directories(remote);
        for (int i = 1; i <= OLD_PICTURES; ++i) test::write_file(remote / history_name(i), old_picture(i));
        std::filesystem::create_directories(incoming);
        test::write_file(incoming / "new.jpg", picture);
    }

    PyFtpServer server;
    TempDir folder;
    const std::filesystem::path remote = server.root() / "sstv";
    const std::filesystem::path incoming = folder / "incoming";
    const FtpProfile profile =
        test::loopback_profile(server.port(), server.user(), server.password(), incoming, "sstv");
};

TEST(InterruptedPublication, AFailedUploadLeavesTheHistoryUntouched) {
    // The server refuses to store anything: the history must not move.
    Station station(test::FtpServerOptions{.permissions = "elrdfmMT"}, "\xFF\xD8 refused \xFF\xD9");
    test::StreamHarness harness;
    harness.use_station(station.folder.path());
    harness.start(station.profile, 1);
    harness.run();
    EXPECT_TRUE(harness.wait_for_line("FTP1: [ERREUR] Échec envoi de new.jpg", 2));
    harness.stop_and_join();
    for (int i = 1; i <= OLD_PICTURES; ++i) {
        EXPECT_EQ(test::read_file(station.remote / history_name(i)), old_picture(i));
    }
    EXPECT_TRUE(std::filesystem::exists(station.incoming / "new.jpg"));
}

}  // namespace
}  // namespace vistamat

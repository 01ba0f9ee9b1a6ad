// Failures only a scripted peer shows on demand: an upload refused and a
// NOOP refused, each of which must end in a fresh connection.

#include <gtest/gtest.h>

#include <atomic>

#include "stream/stream_harness.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::FakeFtpPeer;

// Answers like a permissive server, except for the faults of each
// connection: the first refuses STOR, the second refuses NOOP.
void play(FakeFtpPeer::Session& session, int index, std::string& received) {
    session.send("220 ready\r\n");
    for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
        if (command.starts_with("USER")) {
            session.send("331 password\r\n");
        } else if (command.starts_with("PASS")) {
            session.send("230 ok\r\n");
        } else if (command.starts_with("TYPE")) {
            session.send("200 binary\r\n");
        } else if (command.starts_with("DELE") || command.starts_with("RNFR")) {
            session.send("550 no such file\r\n");
        } else if (command == "PASV") {
            const auto port = session.listen_for_data();
            session.send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                         std::to_string(port % 256) + ")\r\n");
        } else if (command.starts_with("STOR")) {
            if (index == 0) {
                session.send("553 refused\r\n");
                session.close_data();
            } else {
                session.send("150 go\r\n");
                received = session.receive_data();
                session.send("226 done\r\n");
            }
        } else if (command == "NOOP") {
            session.send(index == 1 ? "502 not now\r\n" : "200 ok\r\n");
        } else if (command == "QUIT") {
            session.send("221 bye\r\n");
        } else {
            session.send("502 unknown\r\n");
        }
    }
}

TEST(StreamReconnects, AfterARefusedUploadAndAfterARefusedNoop) {
    test::TempDir station;
    test::CurrentDir here(station.path());
    std::filesystem::create_directory("incoming");
    test::write_file("incoming/p.jpg", "\xFF\xD8 picture");

    std::string received;
    std::atomic<int> connections{0};
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session, int index) {
        ++connections;
        play(session, index, received);
    });

    FtpProfile profile;
    profile.FtpActif = "true";
    profile.FtpAdress = "127.0.0.1:" + std::to_string(peer.port());
    profile.FtpUser = "station";
    profile.FtpPassw = "secret";
    profile.DossierLocal = (station / "incoming").string();
    profile.FtpNom = "Relais";
    auto timings = test::fast_timings();
    timings.keepalive_period = std::chrono::milliseconds(0);  // a NOOP every cycle

    test::StreamHarness harness;
    harness.start(profile, 1, timings);
    harness.run();
    ASSERT_TRUE(harness.wait_for_line("FTP1: [SUCCÈS] Connecté", 3)) << testing::PrintToString(harness.described());
    harness.stop_and_join();

    const std::string address = "FTP1: Connexion à " + profile.FtpAdress + "...";
    const auto lines = harness.described();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              (std::vector<std::string>{address, "FTP1: [SUCCÈS] Connecté",  // the upload is refused: nothing said
                                        address, "FTP1: [SUCCÈS] Connecté", "preview 1", "FTP1: [OK] Image envoyée",
                                        address, "FTP1: [SUCCÈS] Connecté"}));
    EXPECT_EQ(received, "\xFF\xD8 picture") << "the refused picture stayed and went out after reconnecting";
    EXPECT_GE(connections.load(), 3);
}

}  // namespace
}  // namespace vistamat

// Failures only a scripted peer shows on demand: an upload refused and a
// NOOP refused, each of which must end in a fresh connection.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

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
            // The stream has to carry on after these replies, since the second connection is
            // expected to publish its picture all the same.
            session.send("550 no such file\r\n");
        } else if (command == "PASV") {
            const auto port = session.listen_for_data();
            // The port travels as two decimal bytes, high one first: 50000 becomes 195,80, because
            // 195 * 256 + 80 = 50000.
            session.send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                         std::to_string(port % 256) + ")\r\n");
        } else if (command.starts_with("STOR")) {
            // The index counts connections from 0. On the first one every STOR is refused whatever
            // its file name, while the expected lines still hold an on-air line for it, so that
            // line does not prove a finished transfer.
            if (index == 0) {
                session.send("553 refused\r\n");
                // PASV opened a data listener before this STOR, and no transfer will use it up, so
                // it is closed here.
                session.close_data();
            } else {
                session.send("150 go\r\n");
                auto bytes = session.receive_data();
                // Status pictures arrive through STOR as well; the name check keeps them from
                // overwriting the picture the test compares.
                if (command == "STOR image1.jpg") received = std::move(bytes);
                session.send("226 done\r\n");
            }
        } else if (command == "NOOP") {
            // Only connection 1 refuses. Connection 0 and those from 2 on answer 200, so the third
            // connection can stay up until the test stops it.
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
    std::filesystem::create_directory("Status");
    test::write_file("Status/OnAir.gif", "on");
    test::write_file("Status/OffAir.gif", "off");
    std::filesystem::create_directory("incoming");
    // The space after \xD8 also ends the escape: a hexadecimal digit in its place would be read as
    // part of the number.
    test::write_file("incoming/p.jpg", "\xFF\xD8 picture");

    // Declared before the peer, whose callback refers to both, so they are destroyed after it.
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
    // The third connection appears only after both faults have been met: the first line comes from
    // the initial login, the second follows the refused STOR and the third the refused NOOP.
    ASSERT_TRUE(harness.wait_for_line("FTP1: [SUCCÈS] Connecté", 3)) << testing::PrintToString(harness.described());
    harness.stop_and_join();

    const std::string address = "FTP1: Connexion à " + profile.FtpAdress + "...";
    const auto lines = harness.described();
    const std::string on_air = "FTP1: [STATUS] OnAir.gif";
    // Must stop the test when it fails, as begin() + 11 below would run past the end of a shorter
    // list. Lines after the eleventh are not compared, because they depend on how far the third
    // connection got before the stop.
    ASSERT_GE(lines.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11),
              (std::vector<std::string>{address, "FTP1: [SUCCÈS] Connecté", on_air,  // the upload is refused: nothing said
                                        address, "FTP1: [SUCCÈS] Connecté", on_air, "preview 1",
                                        "FTP1: [OK] Image envoyée",  // then the NOOP is refused: nothing said
                                        address, "FTP1: [SUCCÈS] Connecté", on_air}));
    EXPECT_EQ(received, "\xFF\xD8 picture") << "the refused picture stayed and went out after reconnecting";
    EXPECT_GE(connections.load(), 3);
}

}  // namespace
}  // namespace vistamat

namespace vistamat {
namespace {

TEST(StreamStops, DuringAPublicationFinishesItThenGoesOffAir) {
    test::TempDir station;
    test::CurrentDir here(station.path());
    std::filesystem::create_directory("Status");
    // No OnAir.gif is written in this test, which is why the expected lines go from the connection
    // straight to the preview.
    test::write_file("Status/OffAir.gif", "off");
    std::filesystem::create_directory("incoming");
    test::write_file("incoming/p.jpg", "\xFF\xD8 picture");

    // These two promises hold the upload open while the stop is requested: the peer sets the first
    // once STOR has arrived, then blocks until the test sets the second. Each can be set once
    // only, so the picture must be sent a single time.
    std::promise<void> uploading;
    std::promise<void> resume;
    std::vector<std::string> commands;
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        session.send("220 ready\r\n");
        for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
            commands.push_back(command);
            if (command == "PASV") {
                const auto port = session.listen_for_data();
                // Worded differently from the reply in play(): the client has to find the address
                // by its parentheses and not by the text before them.
                session.send("227 (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ")\r\n");
            } else if (command == "STOR image1.jpg") {
                uploading.set_value();
                resume.get_future().wait();
                session.send("150 go\r\n");
                session.receive_data();
                session.send("226 done\r\n");
            } else if (command.starts_with("STOR")) {
                session.send("150 go\r\n");
                session.receive_data();
                session.send("226 done\r\n");
            } else if (command == "QUIT") {
                session.send("221 bye\r\n");
            } else {
                // USER is answered with 230, which logs in without a password; commands not named
                // above get 250.
                session.send(command.starts_with("USER") ? "230 in\r\n" : "250 ok\r\n");
            }
        }
    });

    FtpProfile profile;
    profile.FtpActif = "true";
    profile.FtpAdress = "127.0.0.1:" + std::to_string(peer.port());
    profile.DossierLocal = (station / "incoming").string();
    profile.FtpNom = "Relais";
    auto timings = test::fast_timings();
    timings.cycle_pause = std::chrono::minutes(10);  // the stop must not wait for it

    test::StreamHarness harness;
    harness.start(profile, 2, timings);
    harness.run();
    uploading.get_future().wait();
    // The order matters: the peer is still blocked inside STOR here. Releasing it first could let
    // the publication end before the stop was requested, and the test would no longer cover a stop
    // in mid-transfer.
    harness.signal().request_stop();
    resume.set_value();
    harness.stop_and_join();

    // The preview and the OK line come after the stop request, which shows that the transfer was
    // completed and not abandoned. The off-air line must then be the last.
    EXPECT_EQ(harness.described(),
              (std::vector<std::string>{"FTP2: Connexion à " + profile.FtpAdress + "...", "FTP2: [SUCCÈS] Connecté",
                                        "preview 2", "FTP2: [OK] Image envoyée", "FTP2: [STATUS] OffAir.gif"}));
    // Guards end() - 4 below. The four commands show the off-air picture stored from the root
    // directory under the name Status.gif, with QUIT sent only after it.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 4, commands.end()),
              (std::vector<std::string>{"CWD /", "PASV", "STOR Status.gif", "QUIT"}));
}

}  // namespace
}  // namespace vistamat

// Failures only a scripted peer shows on demand: an upload refused, a NOOP
// refused, a reply line of 10 MB; each must end in a fresh connection, and
// a server that refuses every picture must not be dialled without pause.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "publishing/stream_harness.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::FakeFtpPeer;

// Plays one command in its own way and says so, or leaves it to play().
using Fault = std::function<bool(FakeFtpPeer::Session&, const std::string& command)>;

// Answers like a permissive server, except where `fault` steps in. Its
// folder holds nothing but the upload: every other rename and deletion is
// refused as for a missing file, and `received` is what became image1.jpg.
void play(FakeFtpPeer::Session& session, const Fault& fault, std::string& received) {
    session.send("220 ready\r\n");
    std::string upload;
    bool renaming_upload = false;
    for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
        if (fault && fault(session, command)) continue;
        if (command == "RNFR vistamat-upload.tmp" && !upload.empty()) {
            renaming_upload = true;
            session.send("350 go on\r\n");
        } else if (command == "RNTO image1.jpg" && renaming_upload) {
            received = std::exchange(upload, {});
            renaming_upload = false;
            session.send("250 renamed\r\n");
        } else if (command.starts_with("USER")) {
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
            session.send("150 go\r\n");
            auto bytes = session.receive_data();
            session.close_data();
            if (command == "STOR image1.jpg") received = std::move(bytes);
            if (command == "STOR vistamat-upload.tmp") upload = std::move(bytes);
            session.send("226 done\r\n");
        } else if (command == "NOOP") {
            session.send("200 ok\r\n");
        } else if (command == "QUIT") {
            session.send("221 bye\r\n");
        } else {
            session.send("502 unknown\r\n");
        }
    }
}

// A station with one picture waiting, whose stream publishes to `peer`.
class ReconnectTest : public ::testing::Test {
protected:
    ReconnectTest() : here_(station_.path()) {
        std::filesystem::create_directory("Status");
        test::write_file("Status/OnAir.gif", "on");
        test::write_file("Status/OffAir.gif", "off");
        std::filesystem::create_directory("incoming");
        test::write_file("incoming/p.jpg", PICTURE);
    }

    FtpProfile profile(std::uint16_t port) const {
        FtpProfile p;
        p.FtpActif = "true";
        p.FtpAdress = "127.0.0.1:" + std::to_string(port);
        p.FtpUser = "station";
        p.FtpPassw = "secret";
        p.DossierLocal = path_text(station_ / "incoming");
        p.FtpNom = "Relais";
        return p;
    }

    static constexpr std::string_view PICTURE = "\xFF\xD8 picture\xFF\xD9";
    test::TempDir station_;
    test::CurrentDir here_;
    test::StreamHarness harness_;
};

TEST_F(ReconnectTest, AfterARefusedUploadAndAfterARefusedNoop) {
    std::string received;
    std::atomic<int> connections{0};
    // The first connection refuses STOR, the second NOOP.
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session, int index) {
        ++connections;
        bool published = false;
        play(
            session,
            [index, &published](FakeFtpPeer::Session& s, const std::string& command) {
                if (index == 0 && command.starts_with("STOR")) {
                    s.send("553 refused\r\n");
                    s.close_data();
                    return true;
                }
                published = published || command == "RNTO image1.jpg";
                // The keep-alive after the picture, not the NOOPs that check
                // the refused steps of the shift.
                if (index == 1 && command == "NOOP" && published) {
                    s.send("502 not now\r\n");
                    return true;
                }
                return false;
            },
            received);
    });

    const FtpProfile profile = this->profile(peer.port());
    auto timings = test::fast_timings();
    timings.keepalive_period = std::chrono::milliseconds(0);  // a NOOP every cycle
    harness_.start(profile, 1, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [SUCCÈS] Connecté", 3)) << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    const std::string address = "FTP1: Connexion à " + profile.FtpAdress + "...";
    const auto lines = harness_.described();
    // This peer refuses every rename, so the status picture never takes its place.
    const std::string on_air = "FTP1: [STATUS] OnAir.gif : non publiée, commande RNFR refusée (550 no such file)";
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 12),
              (std::vector<std::string>{address, "FTP1: [SUCCÈS] Connecté",
                                        "FTP1: [STATUS] OnAir.gif : non publiée, envoi refusé (553 refused)",
                                        "FTP1: [ERREUR] Échec envoi de p.jpg : envoi refusé (553 refused)",
                                        address, "FTP1: [SUCCÈS] Connecté", on_air, "preview 1",
                                        "FTP1: [OK] Image envoyée : p.jpg",
                                        "FTP1: [ERREUR] Connexion interrompue : commande NOOP refusée (502 not now)",
                                        address, "FTP1: [SUCCÈS] Connecté"}));
    EXPECT_EQ(received, PICTURE) << "the refused picture stayed and went out after reconnecting";
    EXPECT_GE(connections.load(), 3);
}

// The server takes every login and refuses every upload but one. The waits
// between connections double while nothing goes out, and start again from
// the first once a picture has: what the stream chose shows in the log.
TEST_F(ReconnectTest, AServerThatRefusesEveryPictureIsDialledLessAndLessOften) {
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(25ms);  // a later creation time than p.jpg
    test::write_file("incoming/q.jpg", "\xFF\xD8 second\xFF\xD9");
    constexpr int ACCEPTING = 4;  // the connection that takes one picture
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> connected;
    std::string received;
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session, int index) {
        {
            const std::lock_guard lock(mutex);
            connected.push_back(std::chrono::steady_clock::now());
        }
        bool taken = false;
        play(
            session,
            [&](FakeFtpPeer::Session& s, const std::string& command) {
                if (!command.starts_with("STOR")) return false;
                if (index == ACCEPTING && !taken && command == "STOR vistamat-upload.tmp") {
                    taken = true;
                    return false;
                }
                s.send("553 refused\r\n");
                s.close_data();
                return true;
            },
            received);
    });

    auto timings = test::fast_timings();
    timings.reconnect_delay = 100ms;
    timings.longest_reconnect_delay = 400ms;
    harness_.start(profile(peer.port()), 1, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: Nouvelle tentative dans 200 ms", 2))
        << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    std::vector<std::string> seen;
    for (const auto& line : harness_.described()) {
        for (const char* kept : {"FTP1: Connexion à", "FTP1: Nouvelle tentative", "FTP1: [OK]", "FTP1: [ERREUR]"}) {
            if (line.starts_with(kept)) seen.push_back(line);
        }
    }
    const std::string dial = "FTP1: Connexion à 127.0.0.1:" + std::to_string(peer.port()) + "...";
    const std::string p_refused = "FTP1: [ERREUR] Échec envoi de p.jpg : envoi refusé (553 refused)";
    const std::string q_refused = "FTP1: [ERREUR] Échec envoi de q.jpg : envoi refusé (553 refused)";
    EXPECT_EQ(seen, (std::vector<std::string>{
                        dial, p_refused,  // then the first wait, 100 ms, not worth a line
                        dial, p_refused, "FTP1: Nouvelle tentative dans 200 ms",
                        dial, p_refused, "FTP1: Nouvelle tentative dans 400 ms",
                        dial, p_refused,  // the ceiling again: said once is enough
                        dial, "FTP1: [OK] Image envoyée : p.jpg", q_refused,  // it worked: at once
                        dial, q_refused,  // from the first wait again
                        dial, q_refused, "FTP1: Nouvelle tentative dans 200 ms"}));
    EXPECT_EQ(received, PICTURE);

    // A timer never ends early: each connection after a wait came at least
    // that long after the one before it.
    const std::lock_guard lock(mutex);
    ASSERT_GE(connected.size(), 7u);
    const std::pair<std::size_t, std::chrono::milliseconds> waited[] = {{1, 100ms}, {2, 200ms}, {3, 400ms},
                                                                        {4, 400ms}, {6, 100ms}};
    for (const auto& [index, wait] : waited) {
        EXPECT_GE(connected[index] - connected[index - 1], wait) << "before connection " << index;
    }
}

// The reply parser gives up within a few kilobytes; the rest of the line is
// never read, so memory does not follow the server's whims.
TEST_F(ReconnectTest, AfterATenMegabyteReplyLine) {
    std::string received;
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session, int index) {
        play(
            session,
            [index](FakeFtpPeer::Session& s, const std::string& command) {
                if (index != 0 || !command.starts_with("DELE")) return false;
                // Blocks until the client hangs up on it.
                s.send("550 " + std::string(10 << 20, 'x') + "\r\n");
                return true;
            },
            received);
    });

    const FtpProfile profile = this->profile(peer.port());
    harness_.start(profile, 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée")) << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    const std::string address = "FTP1: Connexion à " + profile.FtpAdress + "...";
    const auto lines = harness_.described();
    const std::string broken = "réponse illisible du serveur (reply line too long)";
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
              (std::vector<std::string>{address, "FTP1: [SUCCÈS] Connecté",
                                        "FTP1: [STATUS] OnAir.gif : non publiée, " + broken,
                                        "FTP1: [ERREUR] Échec envoi de p.jpg : " + broken, address,
                                        "FTP1: [SUCCÈS] Connecté",
                                        "FTP1: [STATUS] OnAir.gif : non publiée, commande RNFR refusée (550 no such file)",
                                        "preview 1", "FTP1: [OK] Image envoyée : p.jpg"}));
    EXPECT_EQ(received, PICTURE);
}

}  // namespace
}  // namespace vistamat

namespace vistamat {
namespace {

TEST(StreamStops, DuringAPublicationFinishesItThenGoesOffAir) {
    test::TempDir station;
    test::CurrentDir here(station.path());
    std::filesystem::create_directory("Status");
    test::write_file("Status/OffAir.gif", "off");
    std::filesystem::create_directory("incoming");
    test::write_file("incoming/p.jpg", "\xFF\xD8 picture\xFF\xD9");

    std::promise<void> uploading;
    std::promise<void> resume;
    std::vector<std::string> commands;
    FakeFtpPeer peer([&](FakeFtpPeer::Session& session) {
        session.send("220 ready\r\n");
        for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
            commands.push_back(command);
            if (command == "PASV") {
                const auto port = session.listen_for_data();
                session.send("227 (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ")\r\n");
            } else if (command == "STOR vistamat-upload.tmp") {
                uploading.set_value();
                resume.get_future().wait();
                session.send("150 go\r\n");
                session.receive_data();
                session.close_data();
                session.send("226 done\r\n");
            } else if (command.starts_with("STOR")) {
                session.send("150 go\r\n");
                session.receive_data();
                session.close_data();
                session.send("226 done\r\n");
            } else if (command == "QUIT") {
                session.send("221 bye\r\n");
            } else if (command.starts_with("RNFR")) {
                session.send("350 go on\r\n");
            } else if (command == "NOOP") {
                session.send("200 ok\r\n");
            } else {
                session.send(command.starts_with("USER") ? "230 in\r\n" : "250 ok\r\n");
            }
        }
    });

    FtpProfile profile;
    profile.FtpActif = "true";
    profile.FtpAdress = "127.0.0.1:" + std::to_string(peer.port());
    profile.DossierLocal = path_text(station / "incoming");
    profile.FtpNom = "Relais";
    auto timings = test::fast_timings();
    timings.cycle_pause = std::chrono::minutes(10);  // the stop must not wait for it

    test::StreamHarness harness;
    harness.start(profile, 2, timings);
    harness.run();
    uploading.get_future().wait();
    harness.signal().request_stop();
    resume.set_value();
    harness.stop_and_join();

    EXPECT_EQ(harness.described(),
              (std::vector<std::string>{"FTP2: Connexion à " + profile.FtpAdress + "...", "FTP2: [SUCCÈS] Connecté",
                                        "preview 2", "FTP2: [OK] Image envoyée : p.jpg", "FTP2: [STATUS] OffAir.gif"}));
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(commands.end() - 6, commands.end()),
              (std::vector<std::string>{"CWD /", "PASV", "STOR Status.gif.ftp2.part", "RNFR Status.gif.ftp2.part",
                                        "RNTO Status.gif", "QUIT"}));
}

}  // namespace
}  // namespace vistamat

// Servers as web hosts run them: some close a control connection left idle
// long before any keep-alive, some accounts may not rename. Neither may
// cost a picture silently, nor read as an error when it is none.

#include <gtest/gtest.h>

#include <thread>

#include "publishing/history.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PyFtpServer;
using test::StreamHarness;
using test::TempDir;

// Wraps the label in JPEG's start and end markers, so each label gives its own bytes and a remote
// file can be traced to the picture it came from.
std::string picture(const std::string& label) { return "\xFF\xD8 " + label + " \xFF\xD9"; }

// Counts exact matches of the whole command line, argument included: "STOR image1.jpg" does not
// count an upload under another name.
long count_commands(const PyFtpServer& server, const std::string& line) {
    const auto commands = server.commands();
    return std::count(commands.begin(), commands.end(), line);
}

TEST(ServerQuirks, AConnectionTheServerClosedWhileIdleIsOpenedAgainQuietly) {
    // pyftpdlib answers 421 and closes after this long without a command.
    PyFtpServer server(test::FtpServerOptions{.idle_timeout = 1500ms});
    TempDir station;
    const auto incoming = station / "incoming";
    fs::create_directories(incoming);
    StreamTimings timings = test::fast_timings();
    // Shorter than the server's 1.5 s limit, and well within the 2.5 s of silence below.
    timings.idle_spell = 1s;
    StreamHarness harness;
    harness.use_station(station.path());
    harness.start(test::loopback_profile(server.port(), server.user(), server.password(), incoming), 1, timings);
    harness.run();
    test::write_file(incoming / "before.jpg", picture("before"));
    ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée : before.jpg"));
    // Idle well past the server's limit.
    std::this_thread::sleep_for(2500ms);
    // By now the server has closed the connection, so this picture can only go out through a
    // second login.
    test::write_file(incoming / "after.jpg", picture("after"));
    EXPECT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée : after.jpg"));
    harness.stop_and_join();

    // One login for before.jpg and one for after.jpg. The log below shows a single "Connecté", so
    // only the server's own record proves the reconnection.
    EXPECT_EQ(count_commands(server, "USER " + server.user()), 2)
        << "logged in again";
    const auto lines = harness.described();
    for (const auto& line : lines) EXPECT_EQ(line.find("[ERREUR]"), std::string::npos) << line;
    EXPECT_EQ(test::count_lines(lines, "FTP1: [SUCCÈS] Connecté"), 1) << "nothing for the operator to see";
    // The newest picture is image1.jpg and the earlier one has moved to image2.jpg: the shift also
    // worked over the new connection.
    EXPECT_EQ(test::read_file(server.root() / "sstv" / "image1.jpg"), picture("after"));
    EXPECT_EQ(test::read_file(server.root() / "sstv" / "image2.jpg"), picture("before"));
}

TEST(ServerQuirks, AServerThatRefusesRenamesIsSaidAndTheNewestPictureStillGoesOut) {
    // Every right but renaming ("f").
    PyFtpServer server(test::FtpServerOptions{.permissions = "elradmwMT"});
    const auto remote = server.root() / "sstv";
    fs::create_directories(remote);
    // Gives the first publication something to shift, so the refusal is met from a.jpg on.
    test::write_file(remote / "image1.jpg", "older");
    TempDir station;
    const auto incoming = station / "incoming";
    fs::create_directories(incoming);
    test::write_file(incoming / "a.jpg", picture("a"));
    StreamHarness harness;
    harness.use_station(station.path());
    harness.start(test::loopback_profile(server.port(), server.user(), server.password(), incoming), 1);
    harness.run();
    EXPECT_TRUE(harness.wait_for_line("FTP1: [ERREUR] Image envoyée à la place de image1.jpg, historique non décalé : a.jpg"));
    // Sets b.jpg's creation time clearly after a.jpg's.
    std::this_thread::sleep_for(100ms);
    test::write_file(incoming / "b.jpg", picture("b"));
    EXPECT_TRUE(harness.wait_for_line("FTP1: [ERREUR] Image envoyée à la place de image1.jpg, historique non décalé : b.jpg"));
    // Further cycles leave time for a repeated refusal or a second upload to appear before the
    // counts are taken.
    EXPECT_TRUE(harness.wait_for_cycles(5));
    harness.stop_and_join();

    const auto lines = harness.described();
    long refusals = 0;
    for (const auto& line : lines) {
        // A picture that overwrote image1.jpg is reported as an error, since the one before it was
        // lost from the history.
        EXPECT_EQ(line.find("[OK]"), std::string::npos) << line;
        if (line.starts_with("FTP1: [ERREUR] Le serveur refuse de renommer (")) {
            ++refusals;
            EXPECT_NE(line.find("550"), std::string::npos) << "quotes the server: " << line;
        }
    }
    // Two pictures went out without a shift, yet the refusal is said once for the whole run.
    EXPECT_EQ(refusals, 1) << testing::PrintToString(lines);
    // a.jpg replaced "older" and b.jpg replaced a.jpg; with no shift, image2.jpg never comes into
    // being.
    EXPECT_EQ(test::read_file(remote / "image1.jpg"), picture("b"));
    EXPECT_FALSE(fs::exists(remote / "image2.jpg"));
    // One direct upload for each picture; a third would mean that a later cycle had sent one
    // again.
    EXPECT_EQ(count_commands(server, "STOR image1.jpg"), 2);
}

}  // namespace
}  // namespace vistamat

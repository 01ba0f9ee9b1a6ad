// How the real program ends, whoever asks: it goes off air first, then
// exits with status 0; and only one program runs a station folder.

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "support/ftp_server.hpp"
#include "support/pictures.hpp"
#include "support/station_config.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;

// Shown by the program's main window. Finding it is how the tests know that a start got as far as
// opening its window.
constexpr const char* TITLE = "Vistamat v1.3.8";

// A station whose profile 1 publishes to `server`, with its status pictures.
void set_up_station(const test::TempDir& station, const test::PyFtpServer& server) {
    std::filesystem::create_directories(station / "Status");
    std::filesystem::create_directories(station / "incoming");
    // The two pictures differ in their text, so the copy on the server tells which of them was
    // published last.
    test::write_file(station / "Status" / "OnAir.gif", "GIF89a on air");
    test::write_file(station / "Status" / "OffAir.gif", "GIF89a off air");
    Config config;
    config.FTP1.FtpActif = "true";
    config.FTP1.FtpAdress = "127.0.0.1:" + std::to_string(server.port());
    config.FTP1.FtpUser = server.user();
    config.FTP1.FtpPassw = server.password();
    config.FTP1.DossierLocal = (station / "incoming").string();
    // The configuration goes in before the program starts, as the tests never edit it afterwards
    // and compare Config.xml with what the first start left.
    test::write_station_config(station.path(), config);
}

ChildProcess start_program(const test::TempDir& station, const test::XServer& x, const std::string& output) {
    // The folder and the binary are passed as $0 and $1, so spaces in a path do no harm. Without
    // exec, pid() would be the shell's: signals would go to the shell and the exit status would be
    // its own.
    return ChildProcess({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", station.path().string(), VISTAMAT_BINARY},
                        ChildProcess::Options{.environment = {"DISPLAY=" + x.name()}, .output_file = station / output});
}

TEST(ProgramQuit, EveryWayOfEndingGoesOffAirThenExitsWithStatusZero) {
    // Zero marks the one way that is not a signal. It cannot clash with a real one, as kill() with
    // 0 sends nothing.
    const std::vector<std::pair<const char*, int>> ways = {
        {"the window manager's close button", 0},
        {"SIGTERM", SIGTERM},
        {"SIGINT", SIGINT},
        {"SIGHUP", SIGHUP},
    };
    // One display serves all four rounds, while the station and the FTP server are new in each, so
    // a Status.gif left by one round cannot pass for the next one's.
    test::XServer x;
    for (const auto& [way, signal] : ways) {
        test::TempDir station;
        test::PyFtpServer server;
        set_up_station(station, server);
        ChildProcess program = start_program(station, x, "output.txt");
        const auto window = x.find_window(TITLE);
        ASSERT_TRUE(window.has_value()) << way << ": " << program.describe_exit();
        // The ending is asked for only once the program is on air. Otherwise it could be stopped
        // before it had published anything to take back.
        ASSERT_TRUE(eventually([&] { return test::file_holds(server.root() / "Status.gif", "GIF89a on air"); }))
            << way;

        if (signal == 0) {
            x.ask_to_close(*window);
        } else {
            ASSERT_EQ(::kill(program.pid(), signal), 0) << way;
        }
        ASSERT_TRUE(eventually([&] { return program.has_exited(); }, 20s)) << way;
        EXPECT_EQ(program.describe_exit(), "exited with status 0") << way << ": " << test::read_file(station / "output.txt");
        // Read once, without waiting: the process is gone, so a picture that is not there by now
        // will not come.
        EXPECT_TRUE(test::file_holds(server.root() / "Status.gif", "GIF89a off air")) << way << ": off air before the end";
    }
}

TEST(ProgramLock, ASecondStartBringsTheRunningWindowForwardAndChangesNothing) {
    test::XServer x;
    test::TempDir station;
    test::PyFtpServer server;
    set_up_station(station, server);
    ChildProcess first = start_program(station, x, "first.txt");
    ASSERT_TRUE(x.find_window(TITLE).has_value()) << first.describe_exit();
    ASSERT_TRUE(eventually([&] { return test::file_holds(server.root() / "Status.gif", "GIF89a on air"); }));
    // Taken once the first program is on air, then compared after each of the two later starts.
    const std::string config = test::read_file(station / "Config.xml");
    const auto second_start = [&] {
        // The display is set inside the shell command here, which shifts the binary to $2. The
        // call returns with the exit code and output, so it suits only a start that ends by
        // itself.
        return test::run_command({"/bin/sh", "-c", "cd \"$0\" && DISPLAY=\"$1\" exec \"$2\"",
                                  station.path().string(), x.name(), VISTAMAT_BINARY});
    };

    const auto second = second_start();
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_NE(second.output.find("its window was brought forward"), std::string::npos) << second.output;
    // The line is written by the other process, which may do so after the second start has ended,
    // hence the polling.
    EXPECT_TRUE(eventually([&] {
        return test::read_file(station / "vistamat.log").find("fenêtre ramenée au premier plan") != std::string::npos;
    })) << "the running program says why its window came forward";
    EXPECT_EQ(test::read_file(station / "Config.xml"), config);
    EXPECT_FALSE(first.has_exited());
    EXPECT_TRUE(test::file_holds(server.root() / "Status.gif", "GIF89a on air")) << "the first one is still on air";

    // A running program that does not answer: the second one says so where
    // someone started from a menu sees it, a small window, and ends with
    // status 1.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    // Not second_start(), which would wait for an end that comes only after the message is closed.
    ChildProcess refused({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", station.path().string(), VISTAMAT_BINARY},
                         ChildProcess::Options{.environment = {"DISPLAY=" + x.name()},
                                               .output_file = station / "refused.txt"});
    const auto message = x.find_window("Vistamat", std::chrono::seconds(60));
    ASSERT_TRUE(message.has_value()) << test::read_file(station / "refused.txt");
    EXPECT_FALSE(refused.has_exited()) << "the message waits to be read";
    x.ask_to_close(*message);
    ASSERT_TRUE(eventually([&] { return refused.has_exited(); }, 20s));
    EXPECT_EQ(refused.describe_exit(), "exited with status 1");
    const std::string said = test::read_file(station / "refused.txt");
    EXPECT_TRUE(said.starts_with("Error: Vistamat is already running in ")) << said;
    // The first program has to run again before it is asked to end, as a stopped process does not
    // handle SIGTERM until it is continued.
    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    EXPECT_EQ(test::read_file(station / "Config.xml"), config);

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return first.has_exited(); }, 20s));
    EXPECT_EQ(first.describe_exit(), "exited with status 0");

    // The lock goes with the program that held it.
    ChildProcess third = start_program(station, x, "third.txt");
    EXPECT_TRUE(x.find_window(TITLE).has_value()) << third.describe_exit();
    ::kill(third.pid(), SIGTERM);
    EXPECT_TRUE(eventually([&] { return third.has_exited(); }, 20s));
}

}  // namespace
}  // namespace vistamat

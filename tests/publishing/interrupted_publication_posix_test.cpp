// A station killed (SIGKILL, as a power cut) at each moment of a
// publication, then started again: the server's history ends exactly as if
// nothing had happened, the picture published once, and archived once. The
// station runs in a forked child, which Windows cannot make.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "publishing/history.hpp"
#include "publishing/publication_journal.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::PyFtpServer;
using test::TempDir;

constexpr int OLD_PICTURES = 5;

std::string old_picture(int index) { return "old picture " + std::to_string(index); }

// Big enough that killing during its upload lands in the middle of it.
const std::string& new_picture() {
    static const std::string bytes = [] {
        std::string picture = "\xFF\xD8";
        picture.resize(24 << 20, 'p');
        return picture + "\xFF\xD9";
    }();
    return bytes;
}

bool has_command(const PyFtpServer& server, const std::string& line) {
    for (const auto& command : server.commands()) {
        if (command == line) return true;
    }
    return false;
}

std::uintmax_t size_of(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

struct KillPoint {
    const char* moment;
    std::function<bool(const PyFtpServer&)> reached;
};

// The server runs each command 30 ms after it logged it, so a kill on
// seeing a command lands after the server received it and before the
// station sends the next: the command is done, nothing after it.
const KillPoint KILL_POINTS[] = {
    {"half of the upload received",
     [](const PyFtpServer& s) {
         const auto size = size_of(s.root() / "sstv" / std::string(UPLOAD_NAME));
         return size > 0 && size < new_picture().size();
     }},
    {"upload complete, before the shift", [](const PyFtpServer& s) { return has_command(s, "DELE image30.jpg"); }},
    {"in the middle of the shift", [](const PyFtpServer& s) { return has_command(s, "RNTO image4.jpg"); }},
    {"shift complete, before the rename", [](const PyFtpServer& s) { return has_command(s, "RNFR vistamat-upload.tmp"); }},
    {"renamed to image1.jpg", [](const PyFtpServer& s) { return has_command(s, "RNTO image1.jpg"); }},
    {"published, while the station remembers it",
     [](const PyFtpServer& s) { return size_of(s.root() / "sstv" / "image1.jpg") == new_picture().size(); }},
};

// Runs a stream in a child process until `reached` holds, then kills it.
// False if it never did.
bool run_until_killed(const std::filesystem::path& station, const FtpProfile& profile, const PyFtpServer& server,
                      const std::function<bool(const PyFtpServer&)>& reached) {
    const pid_t child = ::fork();
    if (child == 0) {
        test::StreamHarness harness;
        harness.use_station(station);
        harness.start(profile, 1);
        harness.run();
        std::this_thread::sleep_for(1h);
        ::_exit(0);
    }
    const auto limit = std::chrono::steady_clock::now() + 60s;
    bool seen = false;
    while (!(seen = reached(server)) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
}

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

TEST(InterruptedPublication, AStationKilledAtAnyMomentFinishesThePublicationExactlyOnce) {
    for (const auto& point : KILL_POINTS) {
        SCOPED_TRACE(point.moment);
        Station station(test::FtpServerOptions{.command_delay = 30ms}, new_picture());
        const auto& [server, folder, remote, incoming, profile] = station;

        ASSERT_TRUE(run_until_killed(folder.path(), profile, server, point.reached));

        test::StreamHarness restarted;
        restarted.use_station(folder.path());
        restarted.start(profile, 1);
        restarted.run();
        const auto finished = [&] {
            return size_of(remote / "image1.jpg") == new_picture().size() &&
                   !std::filesystem::exists(incoming / "new.jpg") && !std::filesystem::exists(remote / std::string(UPLOAD_NAME));
        };
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!finished() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(20ms);
        // A few more cycles: anything that would go out twice does by then.
        EXPECT_TRUE(restarted.wait_for_cycles(5));
        restarted.stop_and_join();

        EXPECT_EQ(test::read_file(remote / "image1.jpg"), new_picture());
        for (int i = 1; i <= OLD_PICTURES; ++i) {
            EXPECT_EQ(test::read_file(remote / history_name(i + 1)), old_picture(i)) << history_name(i + 1);
        }
        EXPECT_FALSE(std::filesystem::exists(remote / history_name(OLD_PICTURES + 2)));
        EXPECT_FALSE(std::filesystem::exists(remote / std::string(UPLOAD_NAME)));
        std::vector<std::filesystem::path> archived;
        for (const auto& entry : std::filesystem::directory_iterator(incoming / "Relais")) archived.push_back(entry.path());
        ASSERT_EQ(archived.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(archived[0]), new_picture().size());
        const auto lines = restarted.described();
        EXPECT_LE(test::count_lines(lines, "FTP1: [OK] Image envoyée"), 1);
        for (const auto& line : lines) EXPECT_EQ(line.find("[ERREUR]"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vistamat

// Profiles that share a folder: several publishing into one server folder
// take turns, so that each shift of the history is whole; several watching
// one local folder each publish every picture before it leaves the folder.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "publishing/coordination.hpp"
#include "publishing/history.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PyFtpServer;
using test::TempDir;

std::string picture(const std::string& label) { return "\xFF\xD8 " + label + " \xFF\xD9"; }

// The history on the server, image1.jpg first, up to the first name
// missing.
std::vector<std::string> history_in(const fs::path& folder) {
    std::vector<std::string> history;
    for (int i = 1; i <= HISTORY_DEPTH && fs::exists(folder / history_name(i)); ++i) {
        history.push_back(test::read_file(folder / history_name(i)));
    }
    return history;
}

std::size_t files_in(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(SharedFolders, FourProfilesPublishingIntoOneServerFolderKeepItsHistoryWhole) {
    // Each command waits a little, so that unsynchronised shifts would
    // surely overlap.
    PyFtpServer server(test::FtpServerOptions{.command_delay = 2ms});
    TempDir station;
    std::vector<FtpProfile> profiles;
    std::set<std::string> sent;
    for (int slot = 1; slot <= 4; ++slot) {
        const auto incoming = station / ("incoming" + std::to_string(slot));
        fs::create_directories(incoming);
        for (int n = 1; n <= 3; ++n) {
            const std::string label = "FTP" + std::to_string(slot) + " picture " + std::to_string(n);
            test::write_file(incoming / ("p" + std::to_string(n) + ".jpg"), picture(label));
            sent.insert(picture(label));
        }
        // The same folder written four ways.
        const std::string remote[] = {"sstv", "/sstv", "sstv/", "/x/../sstv"};
        profiles.push_back(test::loopback_profile(server.port(), server.user(), server.password(), incoming,
                                                  remote[slot - 1]));
    }
    test::StreamHarness harness;
    harness.use_station(station.path());
    harness.share(std::make_shared<Coordination>(profiles, station / "state"));
    for (std::size_t slot = 1; slot <= 4; ++slot) harness.start(profiles[slot - 1], slot);
    harness.run();
    EXPECT_TRUE(harness.wait_until(
        [](const std::vector<StreamEvent>& events) {
            long published = 0;
            for (const auto& event : events) {
                published += test::log_text(event).find("[OK] Image envoyée") != std::string::npos ? 1 : 0;
            }
            return published >= 12;
        },
        60s));
    harness.stop_and_join();

    const auto history = history_in(server.root() / "sstv");
    EXPECT_EQ(history.size(), 12u);
    EXPECT_EQ(std::set<std::string>(history.begin(), history.end()), sent);
    EXPECT_FALSE(fs::exists(server.root() / "sstv" / history_name(13)));
}

TEST(SharedFolders, ProfilesWatchingOneFolderEachPublishEveryPicture) {
    PyFtpServer main_server;
    PyFtpServer backup_server;
    TempDir station;
    const auto incoming = station / "incoming";
    fs::create_directories(incoming);
    FtpProfile main_profile =
        test::loopback_profile(main_server.port(), main_server.user(), main_server.password(), incoming);
    FtpProfile backup_profile =
        test::loopback_profile(backup_server.port(), backup_server.user(), backup_server.password(), incoming);
    backup_profile.FtpNom = "Secours";
    const std::vector<FtpProfile> profiles{main_profile, backup_profile};

    test::StreamHarness harness;
    harness.use_station(station.path());
    harness.share(std::make_shared<Coordination>(profiles, station / "state"));
    harness.start(main_profile, 1);
    // The backup starts late: the main server's stream must not take the
    // pictures away from it meanwhile.
    std::vector<std::string> sent;
    for (int n = 1; n <= 6; ++n) {
        sent.push_back(picture("picture " + std::to_string(n)));
        test::write_file(incoming / ("p" + std::to_string(n) + ".jpg"), sent.back());
        std::this_thread::sleep_for(20ms);
    }
    harness.run();
    EXPECT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée", 6));
    EXPECT_EQ(files_in(incoming), 6u) << "kept for the backup server";
    harness.start(backup_profile, 2);
    EXPECT_TRUE(harness.wait_for_line("FTP2: [OK] Image envoyée", 6));
    EXPECT_TRUE(harness.wait_for_cycles(10));
    harness.stop_and_join();

    const std::vector<std::string> newest_first(sent.rbegin(), sent.rend());
    EXPECT_EQ(history_in(main_server.root() / "sstv"), newest_first);
    EXPECT_EQ(history_in(backup_server.root() / "sstv"), newest_first);
    EXPECT_EQ(files_in(incoming), 0u);
    // Archived once, by whichever stream published it last.
    EXPECT_EQ((fs::exists(incoming / "Relais") ? files_in(incoming / "Relais") : 0) +
                  (fs::exists(incoming / "Secours") ? files_in(incoming / "Secours") : 0),
              6u);
}

}  // namespace
}  // namespace vistamat

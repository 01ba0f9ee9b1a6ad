// The server's history through failures in the middle of a publication:
// whatever breaks, and wherever, it ends up holding exactly the pictures
// published, newest first, with no hole and none lost.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "publishing/memory_ftp.hpp"
#include "publishing/stream_harness.hpp"
#include "support/chaos_proxy.hpp"
#include "support/temp_dir.hpp"
#include "support/vsftpd.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::FtpFault;

std::string old_picture(int index) { return "old" + std::to_string(index); }

// A picture as a decoder leaves it: start marker, bytes, end marker.
std::string new_picture(int index, std::size_t size = 16) {
    std::mt19937 random(static_cast<std::uint32_t>(index));
    std::string bytes = "\xFF\xD8";
    while (bytes.size() < size) bytes += static_cast<char>('a' + random() % 26);
    return bytes + "\xFF\xD9";
}

// What the server must hold after `published` new pictures on top of a
// full history of old ones.
std::map<int, std::string> expected_history(int published) {
    std::map<int, std::string> history;
    for (int i = 1; i <= HISTORY_DEPTH; ++i) {
        history[i] = i <= published ? new_picture(published + 1 - i) : old_picture(i - published);
    }
    return history;
}

// A station whose decoder left `count` pictures, one after the other; no
// status pictures, so that only the history goes to the server.
class DecoderFolder {
public:
    explicit DecoderFolder(int count, std::size_t size = 16) {
        std::filesystem::create_directories(incoming());
        for (int i = 1; i <= count; ++i) {
            test::write_file(incoming() / ("p" + std::to_string(i) + ".jpg"), new_picture(i, size));
            std::this_thread::sleep_for(25ms);  // distinct creation times, even on a coarse clock
        }
    }

    std::filesystem::path incoming() const { return dir_ / "incoming"; }
    const std::filesystem::path& path() const { return dir_.path(); }

    FtpProfile profile(const std::string& address) const {
        FtpProfile p;
        p.FtpNom = "Relais";
        p.FtpActif = "true";
        p.FtpAdress = address;
        p.FtpUser = "station";
        p.FtpPassw = "secret";
        p.DossierLocal = path_text(incoming());
        return p;
    }

private:
    test::TempDir dir_;
};

// The Nth time (from 1) a command comes, wherever it comes.
std::function<bool(const std::string&)> nth(std::string command, std::set<int> occurrences) {
    auto seen = std::make_shared<int>(0);
    return [=](const std::string& received) { return received == command && occurrences.contains(++*seen); };
}

TEST(History, EveryFaultOfAPublicationLeavesItWhole) {
    struct Case {
        const char* name;
        test::MemoryFtp::Faults faults;
    };
    const auto on_first = [](std::string command, FtpFault fault) {
        return [=](int connection, const std::string& received) {
            return connection == 0 && received == command ? fault : FtpFault::None;
        };
    };
    const Case cases[] = {
        {"a data port that refuses on three connections",
         [](int connection, const std::string& command) {
             return connection < 3 && command == "PASV" ? FtpFault::RefusedDataPort : FtpFault::None;
         }},
        {"a 421 in the middle of the renames", on_first("RNFR image15.jpg", FtpFault::Close421)},
        {"a connection lost before a rename", on_first("RNFR image7.jpg", FtpFault::DropBefore)},
        {"a rename done, its reply lost", on_first("RNTO image16.jpg", FtpFault::DropAfter)},
        {"the last rename done, its reply lost", on_first("RNTO image2.jpg", FtpFault::DropAfter)},
        {"an upload refused", on_first("STOR vistamat-upload.tmp", FtpFault::Refuse)},
        {"a connection lost in the upload", on_first("STOR vistamat-upload.tmp", FtpFault::DropInUpload)},
        {"an upload stored, its reply lost", on_first("STOR vistamat-upload.tmp", FtpFault::DropAfter)},
        {"a server that stops answering the upload", on_first("STOR vistamat-upload.tmp", FtpFault::Silent)},
        {"a connection lost before the upload takes its place", on_first("RNFR vistamat-upload.tmp", FtpFault::DropBefore)},
        {"the upload in its place, the reply lost", on_first("RNTO image1.jpg", FtpFault::DropAfter)},
        {"a 421 as the upload takes its place", on_first("RNTO image1.jpg", FtpFault::Close421)},
        {"a server that stops answering in the renames", on_first("RNFR image10.jpg", FtpFault::Silent)},
        {"each picture's first upload refused",
         [first_tries = nth("STOR vistamat-upload.tmp", {1, 3})](int, const std::string& command) {
             return first_tries(command) ? FtpFault::Refuse : FtpFault::None;
         }},
        {"a 421 in each picture's renames",
         [first_tries = nth("RNFR image20.jpg", {1, 3})](int, const std::string& command) {
             return first_tries(command) ? FtpFault::Close421 : FtpFault::None;
         }},
    };
    std::map<std::string, std::string> old_history;
    for (int i = 1; i <= HISTORY_DEPTH; ++i) old_history["image" + std::to_string(i) + ".jpg"] = old_picture(i);

    for (const auto& c : cases) {
        DecoderFolder station(2);
        test::MemoryFtp server(old_history, c.faults);
        test::StreamHarness harness;
        harness.use_station(station.path());
        harness.start(station.profile("127.0.0.1:" + std::to_string(server.port())), 1);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée", 2))
            << c.name << ": " << testing::PrintToString(harness.described());
        harness.stop_and_join();

        EXPECT_EQ(test::history_of(server.files()), expected_history(2)) << c.name;
        const auto lines = harness.described();
        EXPECT_GE(test::count_lines(lines, "FTP1: [SUCCÈS] Connecté"), 2)
            << c.name << ": it reconnected";
    }
}

// An upload that failed changed nothing on the server: when another
// picture comes first on the next attempt, the history shifts once, for it.
TEST(History, APictureThatComesFirstInsteadTakesTheRoomMadeForTheOther) {
    DecoderFolder station(2);
    std::map<std::string, std::string> old_history;
    for (int i = 1; i <= HISTORY_DEPTH; ++i) old_history["image" + std::to_string(i) + ".jpg"] = old_picture(i);
    // The first upload is refused, and its picture taken away meanwhile.
    const auto first = station.incoming() / "p1.jpg";
    test::MemoryFtp server(old_history, [first](int connection, const std::string& command) {
        if (connection != 0 || command != "STOR vistamat-upload.tmp") return FtpFault::None;
        std::filesystem::remove(first);
        return FtpFault::Refuse;
    });
    test::StreamHarness harness;
    harness.use_station(station.path());
    harness.start(station.profile("127.0.0.1:" + std::to_string(server.port())), 1);
    harness.run();
    ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée")) << testing::PrintToString(harness.described());
    harness.stop_and_join();

    std::map<int, std::string> expected{{1, new_picture(2)}};
    for (int i = 2; i <= HISTORY_DEPTH; ++i) expected[i] = old_picture(i - 1);
    EXPECT_EQ(test::history_of(server.files()), expected);
}

// A real server behind a relay that resets connections at random bytes,
// inside the renames as much as inside the uploads.
TEST(History, ThroughAPathThatBreaksConnectionsAtRandomBytes) {
    constexpr int pictures = 6;
    DecoderFolder station(pictures, 30000);
    test::ChaosSettings faults;
    faults.seed = 4242;
    faults.drop_chance = 0.6;
    faults.control_drop_limit = 4000;  // about one publication's exchanges
    faults.data_drop_limit = 40000;
    test::ChaosProxy proxy(faults);
    test::Vsftpd server(test::VsftpdOptions{.tls = false,
                                            .listen_address = "127.0.0.2",
                                            .passive_first = proxy.passive_first(),
                                            .passive_last = proxy.passive_last()});
    std::filesystem::create_directories(server.root() / "pub");
    for (int i = 1; i <= HISTORY_DEPTH; ++i) {
        test::write_file(server.root() / "pub" / ("image" + std::to_string(i) + ".jpg"), old_picture(i));
    }
    proxy.start("127.0.0.2", server.port());

    FtpProfile profile = station.profile("127.0.0.1:" + std::to_string(proxy.port()));
    profile.FtpUser = server.user();
    profile.FtpPassw = server.password();
    profile.FtpDossier = "pub";
    test::StreamHarness harness;
    harness.use_station(station.path());
    harness.start(profile, 1);
    harness.run();
    ASSERT_TRUE(harness.wait_until(
        [](const std::vector<StreamEvent>& events) {
            return std::count_if(events.begin(), events.end(), [](const StreamEvent& e) {
                       return test::line_is(test::log_text(e), "FTP1: [OK] Image envoyée");
                   }) >= pictures;
        },
        120s))
        << testing::PrintToString(harness.described());
    proxy.calm();
    harness.stop_and_join();

    std::map<int, std::string> history;
    for (const auto& entry : std::filesystem::directory_iterator(server.root() / "pub")) {
        const std::string name = path_text(entry.path().filename());
        ASSERT_TRUE(name.starts_with("image") && name.ends_with(".jpg")) << name;
        history[std::stoi(name.substr(5))] = test::read_file(entry.path());
    }
    std::map<int, std::string> expected;
    for (int i = 1; i <= HISTORY_DEPTH; ++i) {
        expected[i] = i <= pictures ? new_picture(pictures + 1 - i, 30000) : old_picture(i - pictures);
    }
    EXPECT_EQ(history.size(), expected.size());
    for (const auto& [index, content] : expected) {
        EXPECT_TRUE(history.contains(index) && history[index] == content) << "image" << index << ".jpg";
    }
    EXPECT_GT(proxy.counts().dropped, 0u) << "the path did break";
}

}  // namespace
}  // namespace vistamat

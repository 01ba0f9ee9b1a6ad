// A stream's whole life against a real FTP server on loopback, with short
// pauses.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "publishing/archive.hpp"
#include "publishing/published_ledger.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace vistamat {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using namespace std::chrono_literals;
using test::StreamHarness;

constexpr std::string_view ON_AIR = "GIF89a on air";
constexpr std::string_view OFF_AIR = "GIF89a off air";

// A station folder as the program finds it at start: the status pictures
// and the decoder's folder, with the process inside it.
class StationTest : public ::testing::Test {
protected:
    StationTest() : here_(station_.path()) {
        put_status_pictures();
        std::filesystem::create_directories(incoming());
        std::filesystem::create_directories(server_.root() / "sstv");
    }

    void put_status_pictures() {
        std::filesystem::create_directories(station_ / "Status");
        test::write_file(station_ / "Status" / "OnAir.gif", ON_AIR);
        test::write_file(station_ / "Status" / "OffAir.gif", OFF_AIR);
    }

    std::filesystem::path incoming() const { return station_ / "incoming"; }

    FtpProfile profile() const {
        return test::loopback_profile(server_.port(), server_.user(), server_.password(), incoming());
    }

    // Written one after the other so that their creation times differ: file
    // systems stamp them from a clock that ticks only every few milliseconds.
    void drop_pictures(int count, const std::string& prefix = "p") {
        for (int i = 1; i <= count; ++i) {
            test::write_file(incoming() / (prefix + std::to_string(i) + ".jpg"), picture(prefix, i));
            std::this_thread::sleep_for(25ms);
        }
    }
    // Start and end markers: a JPEG its decoder has finished.
    static std::string picture(const std::string& prefix, int i) {
        return "\xFF\xD8 " + prefix + std::to_string(i) + "\xFF\xD9";
    }

    std::vector<std::string> jpgs_in(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".jpg") names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir station_;
    test::CurrentDir here_;
    test::PyFtpServer server_;
    StreamHarness harness_;
};

TEST_F(StationTest, PublishesOldestFirstWithPreviewArchiveAndStatusInOrder) {
    drop_pictures(3);
    harness_.start(profile(), 2);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP2: [OK] Image envoyée", 3)) << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    const std::string address = "localhost:" + std::to_string(server_.port());
    EXPECT_EQ(harness_.described(),
              (std::vector<std::string>{"FTP2: Connexion à " + address + "...", "FTP2: [SUCCÈS] Connecté",
                                        "FTP2: [STATUS] OnAir.gif", "preview 2", "FTP2: [OK] Image envoyée : p1.jpg",
                                        "preview 2", "FTP2: [OK] Image envoyée : p2.jpg", "preview 2",
                                        "FTP2: [OK] Image envoyée : p3.jpg", "FTP2: [STATUS] OffAir.gif"}));

    const auto sstv = server_.root() / "sstv";
    EXPECT_TRUE(test::file_holds(sstv / "image1.jpg", picture("p", 3)));
    EXPECT_TRUE(test::file_holds(sstv / "image2.jpg", picture("p", 2)));
    EXPECT_TRUE(test::file_holds(sstv / "image3.jpg", picture("p", 1)));
    EXPECT_TRUE(test::file_holds(server_.root() / "Status.gif", OFF_AIR));
    EXPECT_TRUE(test::file_holds((station_.path() / "LastImage" / "Ftp2.jpg"), picture("p", 3)));

    EXPECT_TRUE(jpgs_in(incoming()).empty());
    const auto archived = jpgs_in(incoming() / "Relais");
    ASSERT_EQ(archived.size(), 3u);
    for (const auto& name : archived) EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{6}_p[123]\.jpg)"))) << name;

    // The remote folder is made sure of, from "/" where the status picture
    // takes the stream, before the station goes on air. The status picture
    // goes up under another name, then replaces the old one. So does each
    // picture, before the history shifts; a refused step of the shift is
    // checked with a NOOP.
    const auto commands = server_.commands();
    ASSERT_GE(commands.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 15),
              (std::vector<std::string>{"USER station", "PASS ****", "TYPE I", "CWD /", "CWD sstv", "CWD /", "PASV",
                                        "STOR Status.gif.ftp2.part", "RNFR Status.gif.ftp2.part",
                                        "RNTO Status.gif", "CWD sstv", "PASV", "STOR vistamat-upload.tmp",
                                        "DELE image30.jpg", "NOOP"}));
    EXPECT_EQ(std::vector<std::string>(commands.end() - 6, commands.end()),
              (std::vector<std::string>{"CWD /", "PASV", "STOR Status.gif.ftp2.part", "RNFR Status.gif.ftp2.part",
                                        "RNTO Status.gif", "QUIT"}));
    EXPECT_FALSE(std::filesystem::exists(server_.root() / "Status.gif.ftp2.part"));
}

TEST_F(StationTest, ThirtyOnePublicationsLeaveExactlyTheThirtyNewest) {
    drop_pictures(31, "n");
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 31));
    harness_.stop_and_join();

    std::vector<std::string> expected;
    for (int i = 1; i <= 30; ++i) expected.push_back("image" + std::to_string(i) + ".jpg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(jpgs_in(server_.root() / "sstv"), expected);
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("n", 31)));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image30.jpg", picture("n", 2)));
}

TEST_F(StationTest, RemoteFolderAndStatusPicturesAreOptional) {
    struct Case {
        const char* name;
        bool status_pictures;
        std::string remote_folder;
    };
    const Case cases[] = {
        {"no Status folder, no remote folder", false, ""},
        {"remote folder that does not exist", true, "absent"},
    };
    // A missing remote folder is made before the station goes on air, so
    // that no picture lands anywhere else.
    for (const auto& c : cases) {
        test::PyFtpServer server;
        if (c.status_pictures) {
            put_status_pictures();
        } else {
            std::filesystem::remove_all("Status");
        }
        drop_pictures(1, c.name[0] == 'n' ? "a" : "b");
        FtpProfile p = profile();
        p.FtpAdress = "localhost:" + std::to_string(server.port());
        p.FtpDossier = c.remote_folder;
        StreamHarness harness;
        harness.start(p, 3);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line("FTP3: [OK] Image envoyée")) << c.name;
        harness.stop_and_join();

        EXPECT_EQ(jpgs_in(server.root() / c.remote_folder), std::vector<std::string>{"image1.jpg"}) << c.name;
        const auto lines = harness.described();
        for (const auto& line : lines) EXPECT_EQ(line.find("ERREUR"), std::string::npos) << c.name;
        const auto commands = server.commands();
        const auto cwds = std::count_if(commands.begin(), commands.end(), [](const auto& s) { return s.starts_with("CWD"); });
        if (c.status_pictures) {
            EXPECT_EQ(test::count_lines(lines, "FTP3: Dossier distant « absent » créé"), 1) << c.name;
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "MKD absent"), 1) << c.name;
            EXPECT_EQ(cwds, 6) << c.name << ": the folder refused, entered once made, then from / after each status picture";
        } else {
            EXPECT_EQ(cwds, 0) << c.name;
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& s) { return s.find("STATUS") != std::string::npos; }), 0);
        }
    }
}

// Another account's picture, or one the decoder still holds, must not
// hold back the pictures behind it: it is passed over, said once, and
// published in its turn once it can be read.
TEST_F(StationTest, UnreadablePictureIsPassedOverSaidOnceAndPublishedOnceReadable) {
    drop_pictures(2);
    const auto picture_file = incoming() / "p1.jpg";
    ::chmod(picture_file.c_str(), 0);
    // Root reads anything: the unreadable stream runs as an ordinary user.
    test::give_to_unprivileged_user(station_.path());
    test::give_to_unprivileged_user(incoming());
    const FtpProfile p = profile();
    const std::string lines = test::run_unprivileged([&] {
        StreamHarness harness;
        harness.start(p, 1);
        harness.run();
        EXPECT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée : p2.jpg"));
        EXPECT_TRUE(harness.wait_for_cycles(5)) << "several cycles";
        harness.stop_and_join();
        std::string joined;
        for (const auto& line : harness.described()) joined += line + "\n";
        return joined;
    });
    const std::string said = "FTP1: [ERREUR] Image illisible, passée pour l'instant : « " + picture_file.string() +
                             " »: Permission denied (os error 13)";
    EXPECT_EQ(test::count_lines(split_lines(lines), said), 1) << lines;
    EXPECT_EQ(test::count_lines(split_lines(lines), "FTP1: [OK] Image envoyée"), 1) << lines;
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("p", 2)));

    ::chmod(picture_file.c_str(), 0644);
    harness_.start(p, 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée : p1.jpg"));
    harness_.stop_and_join();
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("p", 1)));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image2.jpg", picture("p", 2)));
}

// A folder the station may read but not write (another account's, a
// read-only share): nothing can be moved away, and after a restart nothing
// goes out a second time.
TEST_F(StationTest, WatchedFolderTheStationCannotWriteNeverRepublishesAfterARestart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another account";
    drop_pictures(3);
    test::give_to_unprivileged_user(station_.path());
    ::chmod(incoming().c_str(), 0755);  // root's, as are the pictures
    const FtpProfile p = profile();
    const std::string lines = test::run_unprivileged([&] {
        std::string joined;
        for (int run = 0; run < 2; ++run) {
            StreamHarness harness;
            harness.start(p, 1);
            harness.run();
            if (run == 0) {
                EXPECT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée", 3));
            }
            EXPECT_TRUE(harness.wait_for_cycles(5)) << "several cycles";
            harness.stop_and_join();
            for (const auto& line : harness.described()) joined += line + "\n";
        }
        return joined;
    });
    EXPECT_EQ(test::count_lines(split_lines(lines), "FTP1: [OK] Image envoyée"), 3) << lines;
    // Tried again at the restart, in case the folder was mended, and said
    // once for each picture in each run, not at every cycle.
    EXPECT_EQ(test::count_lines(split_lines(lines), "FTP1: [ERREUR] Image non archivée"), 6) << lines;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / ("image" + std::to_string(i) + ".jpg"), picture("p", 4 - i)));
    }
    EXPECT_FALSE(std::filesystem::exists(server_.root() / "sstv" / "image4.jpg")) << lines;
}

TEST_F(StationTest, WithoutArchiveFolderArchivedPicturesNeverComeBackEvenAfterARestart) {
    drop_pictures(1);
    FtpProfile p = profile();
    p.FtpNom = "";
    for (int run = 0; run < 2; ++run) {
        StreamHarness harness;
        harness.start(p, 1);
        harness.run();
        if (run == 0) {
            ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée"));
        }
        ASSERT_TRUE(harness.wait_for_line("FTP1: [STATUS] OnAir.gif"));
        ASSERT_TRUE(harness.wait_for_cycles(5)) << "several more cycles";
        harness.stop_and_join();
        const auto lines = harness.described();
        EXPECT_EQ(test::count_lines(lines, "FTP1: [OK] Image envoyée"), run == 0 ? 1 : 0) << "run " << run;
    }
    const auto left = jpgs_in(incoming());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(\d{6}_p1\.jpg)"))) << left[0];
    EXPECT_EQ(read_archive_ledger(incoming()), std::set<std::string>{left[0]});
}

TEST_F(StationTest, PictureThatCannotBeMovedAwayIsPublishedOnce) {
    drop_pictures(1);
    test::write_file(incoming() / "Relais", "a file where the archive folder should be");
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée"));
    ASSERT_TRUE(harness_.wait_for_cycles(5)) << "several more cycles";
    harness_.stop_and_join();
    const auto lines = harness_.described();
    EXPECT_EQ(test::count_lines(lines, "FTP1: [OK] Image envoyée"), 1);
    EXPECT_EQ(jpgs_in(incoming()), std::vector<std::string>{"p1.jpg"}) << "left where it was";
}

TEST_F(StationTest, PictureThatCannotBeMovedAwayIsNotPublishedAgainAfterARestart) {
    drop_pictures(1);
    test::write_file(incoming() / "Relais", "a file where the archive folder should be");
    for (int run = 1; run <= 2; ++run) {
        // Each run is the program started afresh; the second one also
        // finds a newer picture, whose publication shows it looked.
        if (run == 2) drop_pictures(1, "q");
        StreamHarness harness;
        harness.start(profile(), 1);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée")) << "run " << run;
        harness.stop_and_join();
    }

    EXPECT_EQ(jpgs_in(server_.root() / "sstv"), (std::vector<std::string>{"image1.jpg", "image2.jpg"}));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("q", 1)));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image2.jpg", picture("p", 1)));
    EXPECT_EQ(jpgs_in(incoming()), (std::vector<std::string>{"p1.jpg", "q1.jpg"})) << "left where they were";
    EXPECT_FALSE(std::filesystem::exists(incoming() / ".vistamat-published")) << "kept in the station's folder";
}

TEST_F(StationTest, PictureGoesOutOnlyOnceItsDecoderHasFinishedIt) {
    // Decoders write in bursts, with pauses longer than the settle time:
    // one picture is created empty, one has its first half written, and a
    // finished one, padded with zero bytes as some decoders do, comes
    // behind them.
    const std::string late = picture("late", 1);
    const std::string half = picture("half", 2);
    const std::string padded = picture("padded", 3) + std::string(3, '\0');
    test::write_file(incoming() / "late.jpg", "");
    std::this_thread::sleep_for(25ms);
    test::write_file(incoming() / "half.jpg", half.substr(0, 6));
    std::this_thread::sleep_for(25ms);
    test::write_file(incoming() / "padded.jpg", padded);
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 1));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", padded));
    // The picture is archived just after its line is said: a slow machine
    // (arm64 under an emulator) may look in between.
    EXPECT_TRUE(harness_.wait_until([&](const auto&) {
        return jpgs_in(incoming()) == std::vector<std::string>{"half.jpg", "late.jpg"};
    })) << testing::PrintToString(jpgs_in(incoming()));

    // The decoders go on, one after the other.
    std::ofstream(incoming() / "half.jpg", std::ios::binary | std::ios::app) << half.substr(6);
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 2));
    test::write_file(incoming() / "late.jpg", late);
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 3));
    harness_.stop_and_join();

    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", late));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image2.jpg", half));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image3.jpg", padded));
    EXPECT_TRUE(jpgs_in(incoming()).empty());
    for (const auto& line : harness_.described()) EXPECT_EQ(line.find("ERREUR"), std::string::npos) << line;
}

TEST_F(StationTest, JpegLeftWithoutItsEndMarkerGoesOutAsItIsAfterAWhile) {
    const std::string cut = "\xFF\xD8 cut short by the decoder";
    test::write_file(incoming() / "cut.jpg", cut);
    auto timings = test::fast_timings();
    timings.unfinished_wait = 300ms;
    harness_.start(profile(), 1, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [ERREUR] Image incomplète envoyée telle quelle : cut.jpg"))
        << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    const auto lines = harness_.described();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"preview 1", "FTP1: [ERREUR] Image incomplète envoyée telle quelle : cut.jpg",
                                        "FTP1: [STATUS] OffAir.gif"}));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", cut));
    EXPECT_TRUE(test::file_holds(station_.path() / "LastImage" / "Ftp1.jpg", cut));
    EXPECT_TRUE(jpgs_in(incoming()).empty());
    EXPECT_EQ(jpgs_in(incoming() / "Relais").size(), 1u);
}

TEST_F(StationTest, OddPicturesGoOutLikeAnyOther) {
    // A name that is not UTF-8 (as a Latin-1 decoder might write), behind
    // an empty file, which is not a picture yet: it waits, and lets the
    // picture behind it go.
    test::write_file(incoming() / "empty.jpg", "");
    std::this_thread::sleep_for(25ms);
    test::write_file(incoming() / "caf\xE9.jpg", picture("p", 1));
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 1));
    harness_.stop_and_join();

    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("p", 1)));
    EXPECT_EQ(jpgs_in(server_.root() / "sstv"), std::vector<std::string>{"image1.jpg"});
    EXPECT_EQ(jpgs_in(incoming()), std::vector<std::string>{"empty.jpg"});
    const auto archived = jpgs_in(incoming() / "Relais");
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_TRUE(std::regex_match(archived[0], std::regex("\\d{6}_caf\xEF\xBF\xBD\\.jpg"))) << archived[0];
}

// Peak resident memory of this process in kB, since the last reset.
long peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Sanitizers keep shadow memory and quarantines of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_IS_OURS = false;
#else
constexpr bool MEMORY_IS_OURS = true;
#endif

// A block of bytes that differs from every other block, CR and LF included.
std::string block(std::size_t index, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = static_cast<std::uint32_t>(index) * 2654435761U + 1;
    for (auto& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

constexpr std::size_t MEGABYTE = 1 << 20;

::testing::AssertionResult holds_blocks(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string got(MEGABYTE, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        if (!in.read(got.data(), static_cast<std::streamsize>(got.size()))) {
            return ::testing::AssertionFailure() << path << " ends in block " << i;
        }
        if (got != block(i, MEGABYTE)) return ::testing::AssertionFailure() << path << " differs in block " << i;
    }
    if (in.get() != EOF) return ::testing::AssertionFailure() << path << " is longer";
    return ::testing::AssertionSuccess();
}

TEST_F(StationTest, APictureOf200MegabytesGoesOutWholeHeldInMemoryOnce) {
    constexpr std::size_t blocks = 200;
    {
        std::ofstream out(incoming() / "huge.jpg", std::ios::binary);
        for (std::size_t i = 0; i < blocks; ++i) out << block(i, MEGABYTE);
    }
    reset_peak_resident();
    const long before_kb = peak_resident_kb();
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_until(
        [](const std::vector<StreamEvent>& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const StreamEvent& e) { return test::line_is(test::log_text(e), "FTP1: [OK] Image envoyée"); });
        },
        std::chrono::seconds(180)));
    const long grown_mb = (peak_resident_kb() - before_kb) / 1024;
    harness_.stop_and_join();

    EXPECT_TRUE(holds_blocks(server_.root() / "sstv" / "image1.jpg", blocks));
    EXPECT_TRUE(holds_blocks((station_.path() / "LastImage" / "Ftp1.jpg"), blocks));
    const auto archived = jpgs_in(incoming() / "Relais");
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_TRUE(holds_blocks(incoming() / "Relais" / archived[0], blocks));
    // One copy of the picture and the buffers around it. A buffer grown by
    // doubling peaks near 260 MB (the last copy), a second copy at 400 MB.
    if (MEMORY_IS_OURS) {
        EXPECT_LT(grown_mb, 230) << "peak resident memory grew by " << grown_mb << " MB";
    }
}

TEST_F(StationTest, InactiveProfileEndsAtOnceWithoutAWord) {
    for (const char* flag : {"false", "", "oui"}) {
        FtpProfile p = profile();
        p.FtpActif = flag;
        StreamHarness harness;
        harness.start(p, 4);
        harness.run();
        harness.stop_and_join();
        EXPECT_TRUE(harness.events().empty()) << flag;
    }
    EXPECT_TRUE(server_.commands().empty());
}

TEST_F(StationTest, StopDuringThePauseTakesTheOffAirPathAtOnce) {
    auto timings = test::fast_timings();
    timings.cycle_pause = 10min;  // the test would time out if the stop waited for it
    harness_.start(profile(), 1, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [STATUS] OnAir.gif"));
    harness_.stop_and_join();
    EXPECT_EQ(test::log_text(harness_.events().back()), "FTP1: [STATUS] OffAir.gif");
    EXPECT_EQ(server_.commands().back(), "QUIT");
    EXPECT_TRUE(test::file_holds(server_.root() / "Status.gif", OFF_AIR));
}

TEST_F(StationTest, StopDuringTheReconnectDelayEndsAfterItWithoutStatusPicture) {
    auto timings = test::fast_timings();
    timings.reconnect_delay = 500ms;
    FtpProfile p = profile();
    p.FtpAdress = "127.0.0.1:1";
    harness_.start(p, 2, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP2: [ERREUR] Échec connexion"));
    harness_.stop_and_join();
    EXPECT_EQ(harness_.described(),
              (std::vector<std::string>{"FTP2: Connexion à 127.0.0.1:1...",
                                        "FTP2: [ERREUR] Échec connexion : connexion refusée par 127.0.0.1:1"}));
}

}  // namespace
}  // namespace vistamat

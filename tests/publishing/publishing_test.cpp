// A stream's whole life against a real FTP server on loopback, with short
// pauses. What needs another account, modes or names only POSIX has is in
// publishing_posix_test.cpp.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "publishing/archive.hpp"
#include "publishing/published_ledger.hpp"
#include "publishing/station_fixture.hpp"

// After asio's headers, which need winsock2.h before windows.h.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#endif

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::StationTest;
using test::StreamHarness;

// Runs whole streams from connection to shutdown and checks what they leave on the server, in the
// watched folder and in the log. Most tests follow one path: put pictures in the folder, start the
// stream with a profile and a slot number, run the harness, wait for a line that proves the step
// was reached, then stop and join before comparing the final state. Restarts are played by a new
// harness over the same folders. The waits matter, since the stream works while the test looks on,
// and a check made too early would see a step half done.
TEST_F(StationTest, PublishesOldestFirstWithPreviewArchiveAndStatusInOrder) {
    drop_pictures(3);
    harness_.start(profile(), 2);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP2: [OK] Image envoyée", 3)) << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    const std::string address = "localhost:" + std::to_string(server_.port());
    // The whole log is compared, so the order counts too: on air before the first picture, a
    // preview before each picture's line, and off air last.
    EXPECT_EQ(harness_.described(),
              (std::vector<std::string>{"FTP2: Connexion à " + address + "...", "FTP2: [SUCCÈS] Connecté",
                                        "FTP2: [STATUS] OnAir.gif", "preview 2", "FTP2: [OK] Image envoyée : p1.jpg",
                                        "preview 2", "FTP2: [OK] Image envoyée : p2.jpg", "preview 2",
                                        "FTP2: [OK] Image envoyée : p3.jpg", "FTP2: [STATUS] OffAir.gif"}));

    const auto sstv = server_.root() / "sstv";
    // The newest picture is always image1.jpg. p1 goes up first, moves to image2.jpg when p2
    // comes, and to image3.jpg when p3 does.
    EXPECT_TRUE(test::file_holds(sstv / "image1.jpg", picture("p", 3)));
    EXPECT_TRUE(test::file_holds(sstv / "image2.jpg", picture("p", 2)));
    EXPECT_TRUE(test::file_holds(sstv / "image3.jpg", picture("p", 1)));
    EXPECT_TRUE(test::file_holds(server_.root() / "Status.gif", OFF_AIR));
    // The file is named after the slot given to start, here 2, and holds the last picture
    // published.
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
    // Stops the test here if the list is shorter, since the next line reads up to begin() + 15.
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
    // The names are compared as text, where image10.jpg comes before image2.jpg, so the list built
    // in number order has to be sorted first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(jpgs_in(server_.root() / "sstv"), expected);
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("n", 31)));
    // Place k holds picture 32 - k: image1.jpg is n31 and image30.jpg is n2. n1 was pushed off the
    // end by the last publication.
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
        // Each case has a server of its own, so the commands counted below belong to that case
        // alone.
        test::PyFtpServer server;
        if (c.status_pictures) {
            put_status_pictures();
        } else {
            std::filesystem::remove_all("Status");
        }
        // The first letter of the case's name picks the prefix: \"no Status folder...\" gives
        // a1.jpg and \"remote folder...\" gives b1.jpg.
        drop_pictures(1, c.name[0] == 'n' ? "a" : "b");
        FtpProfile p = profile();
        p.FtpAdress = "localhost:" + std::to_string(server.port());
        p.FtpDossier = c.remote_folder;
        StreamHarness harness;
        harness.start(p, 3);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line("FTP3: [OK] Image envoyée")) << c.name;
        harness.stop_and_join();

        // With an empty remote folder this path is the server's root itself, so one check serves
        // both cases.
        EXPECT_EQ(jpgs_in(server.root() / c.remote_folder), std::vector<std::string>{"image1.jpg"}) << c.name;
        const auto lines = harness.described();
        for (const auto& line : lines) EXPECT_EQ(line.find("ERREUR"), std::string::npos) << c.name;
        const auto commands = server.commands();
        const auto cwds = std::count_if(commands.begin(), commands.end(), [](const auto& s) { return s.starts_with("CWD"); });
        if (c.status_pictures) {
            EXPECT_EQ(test::count_lines(lines, "FTP3: Dossier distant « absent » créé"), 1) << c.name;
            EXPECT_EQ(std::count(commands.begin(), commands.end(), "MKD absent"), 1) << c.name;
            // One more than the usual five for a single picture: / and the folder at the start, /
            // for the on-air picture, the folder again for the upload, and / for the off-air
            // picture. The sixth is the first try at the missing folder.
            EXPECT_EQ(cwds, 6) << c.name << ": the folder refused, entered once made, then from / after each status picture";
        } else {
            EXPECT_EQ(cwds, 0) << c.name;
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& s) { return s.find("STATUS") != std::string::npos; }), 0);
        }
    }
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
        // The second run has no picture to announce, so going on air is the sign that it
        // connected. The cycles awaited next then give it time to publish the picture again if it
        // were going to.
        ASSERT_TRUE(harness.wait_for_line("FTP1: [STATUS] OnAir.gif"));
        ASSERT_TRUE(harness.wait_for_cycles(5)) << "several more cycles";
        harness.stop_and_join();
        const auto lines = harness.described();
        // Each run has a fresh harness, so the lines are counted per run: 1, then 0.
        EXPECT_EQ(test::count_lines(lines, "FTP1: [OK] Image envoyée"), run == 0 ? 1 : 0) << "run " << run;
    }
    const auto left = jpgs_in(incoming());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::regex_match(left[0], std::regex(R"(\d{6}_p1\.jpg)"))) << left[0];
    // The picture stays in the watched folder under its dated name, which looks like any other
    // picture's. The name recorded in this ledger is what tells a later run to leave it alone.
    EXPECT_EQ(read_archive_ledger(incoming()), std::set<std::string>{left[0]});
}

TEST_F(StationTest, PictureThatCannotBeMovedAwayIsPublishedOnce) {
    drop_pictures(1);
    // A plain file under the archive folder's name keeps that folder from being made, so the move
    // fails after the upload has succeeded.
    test::write_file(incoming() / "Relais", "a file where the archive folder should be");
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée"));
    // The picture is still there under its own name, so each further cycle is another chance to
    // send it twice. A count taken right after the first line would prove nothing.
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

    // Pictures go out oldest first, so a forgotten p1 would have gone up again ahead of q1 and
    // left a third file here.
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
    // The zero bytes come after the picture's own end, so a check of the very last bytes alone
    // would hold this finished picture back.
    const std::string padded = picture("padded", 3) + std::string(3, '\0');
    test::write_file(incoming() / "late.jpg", "");
    // The pauses give the three files distinct modification times, in the order late, half,
    // padded. The two unfinished ones are therefore ahead in the queue, and the finished one has
    // to pass them.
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
    // The count runs over the whole log: 2 means padded.jpg and half.jpg. late.jpg is completed
    // only after this, which fixes the order of the last two.
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 2));
    test::write_file(incoming() / "late.jpg", late);
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée", 3));
    harness_.stop_and_join();

    // The places show the order in which the pictures were finished, not the one in which they
    // were created: padded first, then half, then late.
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", late));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image2.jpg", half));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image3.jpg", padded));
    EXPECT_TRUE(jpgs_in(incoming()).empty());
    // Waiting for a decoder is no error, and neither unfinished picture may have gone out under
    // the line for incomplete ones.
    for (const auto& line : harness_.described()) EXPECT_EQ(line.find("ERREUR"), std::string::npos) << line;
}

TEST_F(StationTest, JpegLeftWithoutItsEndMarkerGoesOutAsItIsAfterAWhile) {
    // Starts as a JPEG does but has no end marker. The space after \\xD8 is needed: without it,
    // the c of cut would be read as one more digit of the escape.
    const std::string cut = "\xFF\xD8 cut short by the decoder";
    test::write_file(incoming() / "cut.jpg", cut);
    auto timings = test::fast_timings();
    // Short enough for the test to see the wait run out, after which the stream stops expecting
    // the rest of the picture.
    timings.unfinished_wait = 300ms;
    harness_.start(profile(), 1, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [ERREUR] Image incomplète envoyée telle quelle : cut.jpg"))
        << testing::PrintToString(harness_.described());
    harness_.stop_and_join();

    const auto lines = harness_.described();
    // Skips the three opening lines (connecting, connected, on air). What follows shows that the
    // error line takes the place of the usual one for a picture sent, and does not come on top of
    // it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"preview 1", "FTP1: [ERREUR] Image incomplète envoyée telle quelle : cut.jpg",
                                        "FTP1: [STATUS] OffAir.gif"}));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", cut));
    EXPECT_TRUE(test::file_holds(station_.path() / "LastImage" / "Ftp1.jpg", cut));
    EXPECT_TRUE(jpgs_in(incoming()).empty());
    EXPECT_EQ(jpgs_in(incoming() / "Relais").size(), 1u);
}

// Peak resident memory of this process in kB, since the last reset.
#ifdef _WIN32
long peak_resident_kb() {
    PROCESS_MEMORY_COUNTERS counters{};
    // The call requires the structure's size to be filled in beforehand. The peak comes back in
    // bytes, hence the division by 1024.
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

// Windows keeps the peak since the process started and cannot reset it:
// after a larger peak earlier in the process, the growth measured falls
// short of the real one. ctest runs each test in a process of its own.
void reset_peak_resident() {}
#else
long peak_resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 6 characters long. stol skips the blanks after it and stops at the unit, so
        // \"VmHWM:   5120 kB\" gives 5120.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// On Linux, writing 5 to this file brings the peak back down to the present resident size. The
// stream is a temporary, closed at the end of the statement, so the write is done before the
// function returns.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }
#endif

// Sanitizers keep shadow memory and quarantines of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_IS_OURS = false;
#else
constexpr bool MEMORY_IS_OURS = true;
#endif

// A block of bytes that differs from every other block, CR and LF included.
std::string block(std::size_t index, std::size_t size) {
    std::string bytes(size, '\0');
    // The index alone fixes the contents, so a block can be made again for comparison instead of
    // being kept. Unsigned arithmetic wraps at 32 bits, which is well defined.
    std::uint32_t state = static_cast<std::uint32_t>(index) * 2654435761U + 1;
    for (auto& byte : bytes) {
        state = state * 1664525U + 1013904223U;
        // Takes the top byte, because the low bits of such a generator repeat after a short cycle.
        // For block 0 the state goes from 1 to 1015568748, and the first byte is 60.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

constexpr std::size_t MEGABYTE = 1 << 20;

::testing::AssertionResult holds_blocks(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    // One buffer is reused for all the blocks, so checking a file takes a few megabytes and not
    // the size of the file.
    std::string got(MEGABYTE, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        if (!in.read(got.data(), static_cast<std::streamsize>(got.size()))) {
            return ::testing::AssertionFailure() << path << " ends in block " << i;
        }
        if (got != block(i, MEGABYTE)) return ::testing::AssertionFailure() << path << " differs in block " << i;
    }
    // After exactly count blocks nothing may be left. Without this, a file with bytes added at its
    // end would pass.
    if (in.get() != EOF) return ::testing::AssertionFailure() << path << " is longer";
    return ::testing::AssertionSuccess();
}

TEST_F(StationTest, APictureOf200MegabytesGoesOutWholeHeldInMemoryOnce) {
    constexpr std::size_t blocks = 200;
    {
        // The inner scope closes the file, so all 200 blocks are written out before the stream
        // first lists the folder.
        std::ofstream out(incoming() / "huge.jpg", std::ios::binary);
        for (std::size_t i = 0; i < blocks; ++i) out << block(i, MEGABYTE);
    }
    reset_peak_resident();
    // Taken after the reset and just before the start, so that neither writing the file nor
    // earlier work counts as growth.
    const long before_kb = peak_resident_kb();
    harness_.start(profile(), 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_until(
        [](const std::vector<StreamEvent>& events) {
            return std::any_of(events.begin(), events.end(),
                               [](const StreamEvent& e) { return test::line_is(test::log_text(e), "FTP1: [OK] Image envoyée"); });
        },
        std::chrono::seconds(180)));
    // Read before the files are checked, so the memory those checks use stays out of the figure.
    // Kilobytes become megabytes here.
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
        // The picture takes 200 MB, which leaves 30 MB for all the buffers and stays under the 260
        // MB of the cheaper mistake described above.
        EXPECT_LT(grown_mb, 230) << "peak resident memory grew by " << grown_mb << " MB";
    }
}

TEST_F(StationTest, InactiveProfileEndsAtOnceWithoutAWord) {
    // An empty flag and a French yes count as inactive just as false does. The profile has to say
    // so in the form the stream knows, such as the true used elsewhere.
    for (const char* flag : {"false", "", "oui"}) {
        FtpProfile p = profile();
        p.FtpActif = flag;
        StreamHarness harness;
        harness.start(p, 4);
        harness.run();
        harness.stop_and_join();
        EXPECT_TRUE(harness.events().empty()) << flag;
    }
    // The fixture's server is shared by the three runs, so an empty list shows that none of them
    // even logged in.
    EXPECT_TRUE(server_.commands().empty());
}

TEST_F(StationTest, StopDuringThePauseTakesTheOffAirPathAtOnce) {
    auto timings = test::fast_timings();
    timings.cycle_pause = 10min;  // the test would time out if the stop waited for it
    harness_.start(profile(), 1, timings);
    harness_.run();
    // Once on air with no picture to send, the stream has only its pause ahead, so the stop lands
    // there or just before it.
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [STATUS] OnAir.gif"));
    harness_.stop_and_join();
    EXPECT_EQ(test::log_text(harness_.events().back()), "FTP1: [STATUS] OffAir.gif");
    EXPECT_EQ(server_.commands().back(), "QUIT");
    EXPECT_TRUE(test::file_holds(server_.root() / "Status.gif", OFF_AIR));
}

TEST_F(StationTest, StopDuringTheReconnectDelayEndsAfterItWithoutStatusPicture) {
    auto timings = test::fast_timings();
    // Long enough for the stop to arrive while the stream is still waiting. Were the delay over
    // first, a second attempt would add its lines to the log.
    timings.reconnect_delay = 500ms;
    FtpProfile p = profile();
    // Port 1 on loopback is expected to have no listener, so the connection is refused at once and
    // the stream goes straight to its delay.
    p.FtpAdress = "127.0.0.1:1";
    harness_.start(p, 2, timings);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP2: [ERREUR] Échec connexion"));
    harness_.stop_and_join();
    // Just one attempt and no off-air line: the stream never got on air, so it has no status to
    // take back and does not dial again to send one.
    EXPECT_EQ(harness_.described(),
              (std::vector<std::string>{"FTP2: Connexion à 127.0.0.1:1...",
                                        "FTP2: [ERREUR] Échec connexion : connexion refusée par 127.0.0.1:1 — "
                                        "vérifiez le port dans « Hôte » (21 s'il n'est pas écrit) et que le "
                                        "serveur est en marche"}));
}

}  // namespace
}  // namespace vistamat

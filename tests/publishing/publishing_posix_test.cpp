// A stream's whole life where the folders belong to other accounts, a
// picture's mode keeps the station from reading it, or a name is not UTF-8:
// what only POSIX has.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include "publishing/station_fixture.hpp"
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
using test::StationTest;
using test::StreamHarness;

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

}  // namespace
}  // namespace vistamat

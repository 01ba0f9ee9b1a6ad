// A stream's life where Windows differs: a program may open a file and let
// nobody else read it while it holds it, as a decoder writing a picture
// can. POSIX has no such lock; there the unreadable picture is another
// account's, in publishing_posix_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>

#include "publishing/station_fixture.hpp"
#include "util/path_text.hpp"

// After asio's headers, which need winsock2.h before windows.h.
#include <windows.h>

namespace vistamat {
namespace {

using test::StationTest;

// The picture the decoder still holds must not hold back the pictures
// behind it: it is passed over, said once, and published in its turn once
// the decoder lets it go.
TEST_F(StationTest, PictureItsDecoderHoldsIsPassedOverSaidOnceAndPublishedOnceReleased) {
    drop_pictures(2);
    const auto held_file = incoming() / "p1.jpg";
    const HANDLE held = ::CreateFileW(held_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << ::GetLastError();

    harness_.start(profile(), 1);
    harness_.run();
    const bool passed_over = harness_.wait_for_line("FTP1: [OK] Image envoyée : p2.jpg");
    const bool cycles = harness_.wait_for_cycles(5);
    ::CloseHandle(held);
    ASSERT_TRUE(passed_over) << testing::PrintToString(harness_.described());
    ASSERT_TRUE(cycles) << "several cycles";
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée : p1.jpg"));
    harness_.stop_and_join();

    // The system's words for the sharing violation are its own; the code is
    // ERROR_SHARING_VIOLATION.
    const std::string said = "FTP1: [ERREUR] Image illisible, passée pour l'instant : « " + path_text(held_file) + " »: ";
    const auto lines = harness_.described();
    const auto unreadable = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("FTP1: [ERREUR] Image illisible");
    });
    EXPECT_EQ(unreadable, 1) << testing::PrintToString(lines);
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(said); });
    ASSERT_NE(line, lines.end()) << testing::PrintToString(lines);
    EXPECT_TRUE(line->ends_with(" (os error 32)")) << *line;
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("p", 1)));
    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image2.jpg", picture("p", 2)));
}

}  // namespace
}  // namespace vistamat

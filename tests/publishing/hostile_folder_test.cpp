// The watched folder and the station folder hold what others put there: a
// link, a FIFO or an odd name must never publish a private file, write
// outside the station's folders, or hold a stream. Each case runs a real
// stream against a real FTP server and checks three things: what reached
// the server, what changed outside the folders (nothing), and the line
// that says why. The links, FIFOs and names only POSIX can make are in
// hostile_folder_posix_test.cpp.

#include "publishing/hostile_folder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vistamat {
namespace {

using test::HostileFolder;

// Names every system takes: a control character Windows allows too,
// letters beyond ASCII, which Windows holds as UTF-16 and the stream must
// still say and archive as they are, and the longest name.
TEST_F(HostileFolder, OddNamesArePublishedAndArchivedUnderTheirOwnNames) {
    expect_published_and_archived({
        "delete\x7F.jpg",
        "Émission de 14 h, café.jpg",
        "Снимок ελληνικά été.jpg",
        std::string(251, 'n') + ".jpg",  // the longest name a file system takes
    });
}

}  // namespace
}  // namespace vistamat

// What a save is on every system: the whole new content or the whole old
// one, with nothing left beside the file.

#include "util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::size_t entries_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(AtomicFile, AbandonedWriteLeavesTheOldFileWholeAndACommitReplacesIt) {
    TempDir dir;
    const auto path = dir / "Config.xml";
    write_file(path, "ancien contenu, plus long");

    {
        auto writer = AtomicFileWriter::begin(path);
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(writer.value().write("moitié d'un nouveau"));
    }
    EXPECT_EQ(read_file(path), "ancien contenu, plus long");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the abandoned temporary file is removed";

    ASSERT_TRUE(replace_file(path, "neuf"));
    EXPECT_EQ(read_file(path), "neuf") << "nothing of the longer old content is left at its end";
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_TRUE(replace_file(folder.value(), "new", "créé"));
    EXPECT_EQ(read_file(dir / "new"), "créé");
    EXPECT_EQ(entries_in(dir.path()), 2u) << "no temporary file left behind";
}

// Two programs making the same file at once (the password key): the first
// puts it whole, the second is told the name is taken and changes nothing.
TEST(AtomicFile, CreateFileWholeNeverReplacesATakenName) {
    TempDir dir;
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error();

    int code = -1;
    const auto first = create_file_whole(folder.value(), "password.key", "premier", 0600, &code);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(code, 0);
    const auto second = create_file_whole(folder.value(), "password.key", "second", 0600, &code);
    ASSERT_FALSE(second);
    EXPECT_EQ(code, EEXIST) << second.error();
    EXPECT_EQ(read_file(dir / "password.key"), "premier");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the loser's temporary file is removed";
}

// Renaming over a file needs only the folder's permission: a file the user
// made read-only would be replaced all the same if the writer did not ask
// the file itself.
TEST(AtomicFile, ReadOnlyFileIsRefusedWithTheSystemErrorAndLeftAlone) {
    TempDir dir;
    const auto path = dir / "Config.xml";
    write_file(path, "ancien");
    // On Windows this sets the read-only attribute.
    fs::permissions(path, fs::perms::owner_read);
    const auto writable = [&] { fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write); };
    if (std::ofstream(path, std::ios::app)) {
        writable();
        GTEST_SKIP() << "this account writes read-only files (root)";
    }

    const auto result = replace_file(path, "neuf");
    writable();  // for the test's folder to be removed
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
    EXPECT_EQ(read_file(path), "ancien");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file left behind";
}

}  // namespace
}  // namespace vistamat

// Saves against what only POSIX has: permission bits, symbolic links, and
// a writer killed mid-write in a forked child.

#include "util/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Counts direct entries only, without descending: a symbolic link counts as one, even when
// dangling, and so would a leftover temporary file.
std::size_t entries_in(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Follows links, and the mask drops the file type bits but keeps set-user-ID, set-group-ID and
// sticky. If stat fails, the failure is recorded and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(AtomicFile, NewFileIsOwnerOnlyAndReplacedFileKeepsItsPermissions) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "new", "contenu"));
    EXPECT_EQ(read_file(dir / "new"), "contenu");
    EXPECT_EQ(mode_of(dir / "new"), 0600u);

    write_file(dir / "old", "ancien contenu plus long");
    ::chmod((dir / "old").c_str(), 0640);
    // The mode 0640 differs from the 0600 a new file gets, so a replacement that simply took the
    // new-file mode would fail below. The old content is longer than "neuf", so an overwrite
    // without truncation would show its tail.
    ASSERT_TRUE(replace_file(dir / "old", "neuf"));
    EXPECT_EQ(read_file(dir / "old"), "neuf");
    EXPECT_EQ(mode_of(dir / "old"), 0640u);
    EXPECT_EQ(entries_in(dir.path()), 2u) << "no temporary file left behind";
}

// Whoever can write the folder must not choose, by a link, which file a
// save replaces.
TEST(AtomicFile, SymbolicLinkIsRefusedAndNothingIsWrittenThroughIt) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    write_file(dir / "real" / "target.xml", "ancien");
    std::filesystem::create_symlink("real/target.xml", dir / "link.xml");
    // Opening this link with creation allowed would make real/absent.xml, which is why its absence
    // is checked after the loop.
    std::filesystem::create_symlink("real/absent.xml", dir / "dangling.xml");

    for (const char* name : {"link.xml", "dangling.xml"}) {
        const auto result = replace_file(dir / name, "neuf");
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "« " + (dir / name).string() + " » est un lien symbolique : refusé");
        // A rename onto the link's name would leave target.xml intact and still destroy the link,
        // so the link itself is checked too.
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
    }
    EXPECT_EQ(read_file(dir / "real" / "target.xml"), "ancien");
    EXPECT_FALSE(std::filesystem::exists(dir / "real" / "absent.xml"));
    // The three are real, link.xml and dangling.xml.
    EXPECT_EQ(entries_in(dir.path()), 3u) << "no temporary file left behind";
    EXPECT_EQ(entries_in(dir / "real"), 1u);

    // A link in a parent the caller named is that caller's choice.
    std::filesystem::create_symlink("real", dir / "alias");
    ASSERT_TRUE(replace_file(dir / "alias" / "new.xml", "créé"));
    EXPECT_EQ(read_file(dir / "real" / "new.xml"), "créé");
}

TEST(AtomicFile, ErrorsCarryTheSystemMessageAndCode) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // The link points to itself, so following it could only give the system's loop error; the
    // expected text shows the link is recognised before that.
    std::filesystem::create_symlink("loop", dir / "loop");

    // For the missing parent, the message names the folder that could not be opened, not the file
    // inside it.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "folder", "Is a directory (os error 21)"},
        {dir / "missing" / "file", "« " + (dir / "missing").string() + " »: No such file or directory (os error 2)"},
        {dir / "loop", "« " + (dir / "loop").string() + " » est un lien symbolique : refusé"},
    };
    for (const auto& [path, message] : cases) {
        const auto result = replace_file(path, "x");
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), message) << path;
    }
}

TEST(AtomicFile, WriteAbandonedBeforeCommitLeavesTheOldFileWhole) {
    TempDir dir;
    const auto path = dir / "Config.xml";
    write_file(path, "ancien");

    {
        // The writer goes out of scope uncommitted at the end of this block, and its destructor
        // must have run before the folder is counted.
        auto writer = AtomicFileWriter::begin(path);
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(writer.value().write("moitié d'un nouveau"));
    }
    EXPECT_EQ(read_file(path), "ancien");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the abandoned temporary file is removed";

    // A process killed mid-write runs no destructor at all.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer is still alive when _exit ends the child, so neither its destructor nor the
        // test framework's exit handling runs there. Status 1 reports a failed begin or write.
        auto writer = AtomicFileWriter::begin(path);
        if (!writer || !writer.value().write(std::string(1 << 20, 'x'))) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without status 0 the old content could have survived merely because the child never wrote
    // its 1 MiB.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(path), "ancien");

    // Whatever the child left behind must not block the next save. The entries are not counted
    // here, since the child had no chance to clean up.
    ASSERT_TRUE(replace_file(path, "neuf")) << "a later save still works";
    EXPECT_EQ(read_file(path), "neuf");
}

}  // namespace
}  // namespace vistamat

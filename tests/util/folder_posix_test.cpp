// The file helpers every caller goes through: whatever stands at a name
// (a link to the owner's file, a dangling link, a FIFO, a folder), no
// operation reads through it, writes through it, or waits on it. Links
// and FIFOs are made here as POSIX makes them.

#include "util/folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Compared in full after the refused operations, so a write, a truncation or an append through a
// link would all show.
constexpr std::string_view OWNERS = "the owner's file\n";

// Each test gets a fresh pair of folders: dir_, where the operations run, and outside_, which is
// reachable from it only through links. The constructor puts six entries in dir_, and the tests
// rely on that number and on those names.
class FolderHelpers : public ::testing::Test {
protected:
    FolderHelpers() {
        test::write_file(outside_ / "private", OWNERS);
        fs::create_directory(outside_ / "folder");
        test::write_file(dir_ / "plain", "plain content");
        fs::create_symlink(outside_ / "private", dir_ / "link");
        // The target is never created, so if it exists later, something wrote through this link.
        fs::create_symlink(outside_ / "absent", dir_ / "dangling");
        fs::create_symlink(outside_ / "folder", dir_ / "folder-link");
        // No process opens the other end, so a plain blocking open of this FIFO would hang the
        // test instead of failing it.
        EXPECT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        fs::create_directory(dir_ / "sub");
    }

    // Uses EXPECT because ASSERT returns without a value and so compiles only in functions
    // returning void.
    Folder folder() const {
        auto opened = Folder::open(dir_.path());
        EXPECT_TRUE(opened) << opened.error();
        return std::move(opened).value();
    }

    // One check for each link in dir_: the file behind "link" is unchanged, the target of
    // "dangling" is still absent, and the folder behind "folder-link" is still empty.
    void expect_outside_untouched() const {
        EXPECT_EQ(test::read_file(outside_ / "private"), OWNERS);
        EXPECT_FALSE(fs::exists(outside_ / "absent"));
        EXPECT_TRUE(fs::is_empty(outside_ / "folder"));
    }

    // Builds the quoted full path with which the expected error messages begin.
    std::string shown(const char* name) const { return "« " + (dir_ / name).string() + " »"; }

    TempDir dir_;
    TempDir outside_;
};

TEST_F(FolderHelpers, ExamineNeverFollowsALink) {
    const auto f = folder();
    // A dangling link is reported as Link, not Missing, and a link to a folder as Link, not
    // Folder. A missing name is a successful result with its own kind, not an error.
    const std::pair<const char*, EntryKind> cases[] = {
        {"plain", EntryKind::Regular}, {"link", EntryKind::Link},     {"dangling", EntryKind::Link},
        {"fifo", EntryKind::Other},    {"sub", EntryKind::Folder},    {"folder-link", EntryKind::Link},
        {"absent", EntryKind::Missing},
    };
    for (const auto& [name, kind] : cases) {
        const auto info = f.examine(name);
        ASSERT_TRUE(info) << name << ": " << info.error();
        EXPECT_EQ(info.value().kind, kind) << name;
    }
    EXPECT_FALSE(f.examine("../plain")) << "a name, not a path";
}

TEST_F(FolderHelpers, EveryOperationRefusesWhatIsNotItsOwnRegularFile) {
    const auto f = folder();
    using Operation = std::function<Result<void>(const Folder&, const char*)>;
    // The lambdas bring three different calls to one signature, keeping only success or the error
    // text, so that one loop can run each operation on each name: nine refusals in all.
    const std::pair<const char*, Operation> operations[] = {
        {"read", [](const Folder& at, const char* name) -> Result<void> {
             auto read = at.read(name);
             if (!read) return Error{read.error()};
             return {};
         }},
        {"append", [](const Folder& at, const char* name) -> Result<void> {
             auto fd = at.open_append(name);
             if (!fd) return Error{fd.error()};
             return {};
         }},
        {"replace", [](const Folder& at, const char* name) { return replace_file(at, name, "replaced"); }},
    };
    const std::pair<const char*, std::string> names[] = {
        {"link", " est un lien symbolique : refusé"},
        {"dangling", " est un lien symbolique : refusé"},
        {"fifo", " n'est pas un fichier ordinaire : refusé"},
    };
    for (const auto& [operation, run] : operations) {
        for (const auto& [name, reason] : names) {
            const auto result = run(f, name);
            ASSERT_FALSE(result) << operation << " " << name;
            EXPECT_EQ(result.error(), shown(name) + reason) << operation << " " << name;
        }
        // Checked after each operation rather than once at the end, so a failure points to the
        // operation that caused it.
        expect_outside_untouched();
        // Replacing the link by a regular file would leave the outside folder untouched, so only
        // this check would notice it.
        EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    }
    // The FIFO held no one: every refusal above came back at once.
    EXPECT_EQ(test::read_file(dir_ / "plain"), "plain content");
}

TEST_F(FolderHelpers, SubFoldersAreOpenedAndMadeWithoutFollowingALink) {
    const auto f = folder();
    // Neither "new" nor "deeper" exists yet, so both levels have to be made by one call.
    const auto made = f.open_below("new/deeper", Folder::Create::Yes);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(dir_ / "new" / "deeper"));
    EXPECT_EQ(made.value().path(), dir_ / "new" / "deeper");

    // For "folder-link/inner" the message names the link, the part of the path that stopped the
    // walk. The last two are refused for their form, so their messages quote the path as given,
    // not joined to the folder.
    const std::pair<const char*, std::string> refused[] = {
        {"folder-link", shown("folder-link") + " est un lien symbolique : refusé"},
        {"folder-link/inner", shown("folder-link") + " est un lien symbolique : refusé"},
        {"plain", shown("plain") + " n'est pas un dossier"},
        {"../escape", "« ../escape » : « .. » refusé"},
        {"/tmp", "« /tmp » : chemin absolu refusé"},
    };
    for (const auto& [relative, message] : refused) {
        // Creation is allowed on purpose: a refusal that came too late would leave "inner" in the
        // outside folder, which is checked after the loop.
        const auto opened = f.open_below(relative, Folder::Create::Yes);
        ASSERT_FALSE(opened) << relative;
        EXPECT_EQ(opened.error(), message) << relative;
    }
    expect_outside_untouched();

    const auto same = f.open_below(".", Folder::Create::No);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same.value().same_as(f));
    EXPECT_FALSE(made.value().same_as(f));

    // This entry point takes a full path instead of one relative to an open folder, and must
    // refuse a link as the last part in the same way.
    const auto inside = Folder::open_inside(dir_ / "folder-link", Folder::Create::Yes);
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), shown("folder-link") + " est un lien symbolique : refusé");
}

TEST_F(FolderHelpers, MovesNeverReplaceAndNeverLeaveTheFolderThroughALink) {
    const auto f = folder();
    auto archive = f.open_below("sub", Folder::Create::No);
    ASSERT_TRUE(archive);
    test::write_file(dir_ / "sub" / "taken", "archived before");

    int code = 0;
    // The error code lets a caller tell a taken name, EEXIST, from other failures.
    auto moved = f.move_without_replacing("plain", archive.value(), "taken", &code);
    ASSERT_FALSE(moved);
    EXPECT_EQ(code, EEXIST);
    EXPECT_EQ(test::read_file(dir_ / "sub" / "taken"), "archived before");

    // A link at the destination's name is taken like any other taken name.
    fs::create_symlink(outside_ / "private", dir_ / "sub" / "linked");
    // The link's target exists, so a move that followed or replaced it would harm the owner's file
    // or lose the link; the same EEXIST is expected as for a regular file.
    moved = f.move_without_replacing("plain", archive.value(), "linked", &code);
    ASSERT_FALSE(moved);
    EXPECT_EQ(code, EEXIST);

    // This also proves that the two refused moves left the source in place, since "plain" arrives
    // here with its content.
    moved = f.move_without_replacing("plain", archive.value(), "free", &code);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(test::read_file(dir_ / "sub" / "free"), "plain content");
    EXPECT_FALSE(fs::exists(dir_ / "plain"));
    expect_outside_untouched();
}

TEST_F(FolderHelpers, ReplaceLeavesNoTemporaryAndKeepsPermissions) {
    const auto f = folder();
    // The mode argument applies to a file that does not exist yet; the call for "plain" passes
    // none, and the file's own 0604 must survive. The two modes differ, so neither result can
    // stand in for the other.
    ASSERT_TRUE(replace_file(f, "new", "one", 0640));
    ::chmod((dir_ / "plain").c_str(), 0604);
    ASSERT_TRUE(replace_file(f, "plain", "two"));
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat((dir_ / "plain").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0604u);
    EXPECT_EQ(test::read_file(dir_ / "plain"), "two");
    auto names = f.names();
    ASSERT_TRUE(names);
    // Replacing "plain" reuses its name, so only "new" adds to the six entries the fixture made; a
    // forgotten temporary file would make eight.
    EXPECT_EQ(names.value().size(), 7u) << "the six entries and the new file, nothing else";
}

}  // namespace
}  // namespace vistamat

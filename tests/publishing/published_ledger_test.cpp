// The list of pictures published but left in the folder, across restarts.

#include "publishing/published_ledger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

// Checks that pictures once published are remembered by identity (inode, modification time and
// size) after a restart, and forgotten when they leave the folder. Each test makes real files,
// takes their identities from a folder listing through this helper, and adds them to a ledger
// whose file lies outside the watched pictures. A restart is played by building a second ledger on
// the same two paths, and load comes before any add. The filter's duration is zero because the
// files were written a moment before.
Candidate picture_in(const std::filesystem::path& folder, const std::string& name) {
    const auto listing = list_candidates(folder, CandidateFilter{0ns});
    EXPECT_TRUE(listing);
    for (const auto& candidate : *listing) {
        if (candidate.path.filename() == name) return candidate;
    }
    // A fatal assertion can only be used in a function returning void, so the failure is recorded
    // here and the test goes on with an empty candidate.
    ADD_FAILURE() << name << " not found";
    return {};
}

// In the station's state folder, here inside the test's folder.
std::filesystem::path ledger_file(const TempDir& dir) { return dir / "state" / "published-list"; }

// Counts line breaks, so a last line without one is not counted, and a file not yet created gives
// 0.
std::size_t lines_in(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return 0;
    const std::string content = test::read_file(file);
    return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
}

TEST(PublishedLedger, RemembersAcrossRestartsAndForgetsPicturesThatAreGone) {
    TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) write_file(dir / name, name);
    const auto a = picture_in(dir.path(), "a.jpg");
    const auto b = picture_in(dir.path(), "b.jpg");
    const auto c = picture_in(dir.path(), "c.jpg");
    {
        PublishedLedger ledger(dir.path(), ledger_file(dir));
        ASSERT_TRUE(ledger.load());
        EXPECT_TRUE(ledger.identities().empty());
        EXPECT_TRUE(ledger.add(a));
        EXPECT_TRUE(ledger.add(b));
        EXPECT_TRUE(ledger.add(c));
    }
    {
        PublishedLedger restarted(dir.path(), ledger_file(dir));
        ASSERT_TRUE(restarted.load());
        EXPECT_EQ(restarted.identities(), (std::set<FileIdentity>{a.identity, b.identity, c.identity}));
    }

    // Gone, and rewritten under the same name: a new picture.
    std::filesystem::remove(dir / "b.jpg");
    // Moves the clock on, so that the rewritten c.jpg gets another modification time even if the
    // file system gives it the same inode.
    std::this_thread::sleep_for(5ms);
    write_file(dir / "c.jpg", "a new picture");
    PublishedLedger restarted(dir.path(), ledger_file(dir));
    ASSERT_TRUE(restarted.load());
    EXPECT_EQ(restarted.identities(), std::set<FileIdentity>{a.identity});
    // Nothing was added since the restart, so it is load itself that rewrote the file, from three
    // lines down to the one picture still there unchanged.
    EXPECT_EQ(test::read_file(ledger_file(dir)),
              std::to_string(a.identity.inode) + " " + std::to_string(a.identity.modified_ns) + " " +
                  std::to_string(a.identity.size) + " a.jpg\n");
}

TEST(PublishedLedger, LoadsOnlyOnceTheFolderCanBeListed) {
    TempDir dir;
    PublishedLedger ledger(dir / "mounted later", ledger_file(dir));
    // A failed load is not final: the same object loads once the folder appears. Without a
    // listing, no one could tell a picture that is gone from a folder not mounted yet.
    EXPECT_FALSE(ledger.load());
    std::filesystem::create_directory(dir / "mounted later");
    EXPECT_TRUE(ledger.load());
}

TEST(PublishedLedger, FolderThatCannotBeWrittenKeepsTheListInMemory) {
    TempDir dir;
    write_file(dir / "a.jpg", "a");
    // A folder where the file should be: refused even to root.
    std::filesystem::create_directories(ledger_file(dir));
    PublishedLedger ledger(dir.path(), ledger_file(dir));
    ASSERT_TRUE(ledger.load());
    const auto a = picture_in(dir.path(), "a.jpg");
    // The two results are separate: add reports that the line could not be saved, yet the identity
    // is kept, so this run still knows the picture as published.
    EXPECT_FALSE(ledger.add(a));
    EXPECT_EQ(ledger.identities(), std::set<FileIdentity>{a.identity});
}

TEST(PublishedLedger, LineCutShortByACrashCostsNoOtherLine) {
    TempDir dir;
    write_file(dir / "a.jpg", "a");
    write_file(dir / "b.jpg", "b");
    const auto a = picture_in(dir.path(), "a.jpg");
    const auto b = picture_in(dir.path(), "b.jpg");
    const std::string whole = std::to_string(a.identity.inode) + " " + std::to_string(a.identity.modified_ns) + " " +
                              std::to_string(a.identity.size) + " a.jpg\n";
    std::filesystem::create_directories(ledger_file(dir).parent_path());
    // The second line stops in the middle of its numbers and has no line break, as an interrupted
    // write would leave it.
    write_file(ledger_file(dir), whole + "12345 67");
    {
        PublishedLedger ledger(dir.path(), ledger_file(dir));
        ASSERT_TRUE(ledger.load());
        EXPECT_EQ(ledger.identities(), std::set<FileIdentity>{a.identity});
        // Simply appended, b's line would run on from the fragment, as in \"12345 67\" followed by
        // b's inode, and be lost at the next load. The restart below shows that it stands on its
        // own.
        EXPECT_TRUE(ledger.add(b));
    }
    PublishedLedger restarted(dir.path(), ledger_file(dir));
    ASSERT_TRUE(restarted.load());
    EXPECT_EQ(restarted.identities(), (std::set<FileIdentity>{a.identity, b.identity}));
}

TEST(PublishedLedger, StaysAboutAsLongAsThePicturesLeftInTheFolder) {
    TempDir dir;
    write_file(dir / "kept.jpg", "kept");
    PublishedLedger ledger(dir.path(), ledger_file(dir));
    ASSERT_TRUE(ledger.load());
    ASSERT_TRUE(ledger.add(picture_in(dir.path(), "kept.jpg")));
    std::size_t longest = 0;
    for (int i = 0; i < 300; ++i) {
        // Published, not moved, then taken away by hand.
        const std::string name = "p" + std::to_string(i) + ".jpg";
        write_file(dir / name, name);
        ASSERT_TRUE(ledger.add(picture_in(dir.path(), name)));
        std::filesystem::remove(dir / name);
        // Measured after each add, not just at the end, so that the file may not swell in between.
        // Without pruning, the 301 additions would leave 301 lines.
        longest = std::max(longest, lines_in(ledger_file(dir)));
    }
    EXPECT_LE(longest, 64u);
    EXPECT_LE(ledger.identities().size(), 64u) << "memory forgets them too";
    // Pruning goes by what is still in the folder, not by age: the oldest entry stays because its
    // picture does.
    EXPECT_TRUE(ledger.identities().contains(picture_in(dir.path(), "kept.jpg").identity));
    PublishedLedger restarted(dir.path(), ledger_file(dir));
    ASSERT_TRUE(restarted.load());
    EXPECT_EQ(restarted.identities(), std::set<FileIdentity>{picture_in(dir.path(), "kept.jpg").identity});
    // The limit of 64 leaves room for stale lines while running; a load leaves only the line of
    // the picture present.
    EXPECT_EQ(lines_in(ledger_file(dir)), 1u);
}

// Stations that ran an earlier version kept the list in the watched folder:
// its pictures must not go out again, and the file, which may be all that
// the folder lets the station change, is only read.
TEST(PublishedLedger, AListLeftInTheWatchedFolderByAnEarlierVersionIsHonoured) {
    TempDir dir;
    write_file(dir / "a.jpg", "a");
    write_file(dir / "b.jpg", "b");
    const auto a = picture_in(dir.path(), "a.jpg");
    const std::string legacy = std::to_string(a.identity.inode) + " " + std::to_string(a.identity.modified_ns) + " " +
                               std::to_string(a.identity.size) + " a.jpg\n";
    write_file(dir / LEGACY_LEDGER, legacy);
    PublishedLedger ledger(dir.path(), ledger_file(dir));
    ASSERT_TRUE(ledger.load());
    EXPECT_EQ(ledger.identities(), std::set<FileIdentity>{a.identity});
    EXPECT_TRUE(ledger.add(picture_in(dir.path(), "b.jpg")));
    // Compared byte for byte after an add: the new line must go to the ledger's own file and leave
    // this one as it was.
    EXPECT_EQ(test::read_file(dir / LEGACY_LEDGER), legacy);
    PublishedLedger restarted(dir.path(), ledger_file(dir));
    ASSERT_TRUE(restarted.load());
    // One identity comes from the old list and one from the new, so a load has to join both.
    EXPECT_EQ(restarted.identities().size(), 2u);
}

}  // namespace
}  // namespace vistamat

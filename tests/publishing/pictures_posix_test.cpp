// The watched folder's pictures among what only POSIX lets others put
// there: symbolic links and FIFOs with picture names are refused, never
// read or written through, and names that are not UTF-8 are archived.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "publishing/archive.hpp"
#include "publishing/pictures.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

TEST(Candidates, LinksAndSpecialFilesAreRefusedNeverRead) {
    TempDir dir;
    write_file(dir / "private.key", "secret");
    write_file(dir / "real.jpg", "\xFF\xD8 real\xFF\xD9");
    std::filesystem::create_symlink(dir / "private.key", dir / "holiday.jpg");
    std::filesystem::create_symlink("absent", dir / "dangling.jpg");
    std::filesystem::create_symlink(dir / "real.jpg", dir / "again.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "private.key", dir / "not-a-picture.txt");

    const auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    const auto listing = list_folder(folder.value(), CandidateFilter{0ns});
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->candidates.size(), 1u);
    EXPECT_EQ(listing->candidates[0].name, "real.jpg");
    auto refused = listing->refused;
    std::sort(refused.begin(), refused.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(refused, (std::vector<RefusedEntry>{{"again.jpg", EntryKind::Link},
                                                  {"dangling.jpg", EntryKind::Link},
                                                  {"holiday.jpg", EntryKind::Link},
                                                  {"pipe.jpg", EntryKind::Other}}));

    // The name now holds a link to another file: the read is refused, not
    // followed.
    Candidate listed = listing->candidates[0];
    ASSERT_TRUE(read_picture(folder.value(), listed));
    std::filesystem::rename(dir / "real.jpg", dir / "moved");
    std::filesystem::create_symlink(dir / "private.key", dir / "real.jpg");
    const auto swapped = read_picture(folder.value(), listed);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "« " + (dir / "real.jpg").string() + " » est un lien symbolique : refusé");
    EXPECT_FALSE(file_completeness(folder.value(), listed).has_value());
    EXPECT_EQ(open_picture(folder.value(), listed).error(), swapped.error());
}

// A name that is not UTF-8, as a Latin-1 decoder writes it; Windows holds
// names as UTF-16, which cannot.
TEST(Archive, NameThatIsNotUtf8HasItsStrayBytesReplaced) {
    std::tm when{};
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 9;
    EXPECT_EQ(archive_name(when, "/x/caf\xE9.jpg"), "070509_caf\xEF\xBF\xBD.jpg");
}

TEST(Archive, LedgerIsNeverWrittenThroughALink) {
    TempDir dir;
    ASSERT_TRUE(add_to_archive_ledger(dir.path(), "070509_a.jpg"));
    ASSERT_TRUE(add_to_archive_ledger(dir.path(), "070510_b.jpg"));
    std::filesystem::rename(dir / ".vistamat-archive", dir / "kept");
    std::filesystem::create_symlink("kept", dir / ".vistamat-archive");
    const auto through_link = add_to_archive_ledger(dir.path(), "070511_c.jpg");
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), "« " + (dir / ".vistamat-archive").string() + " » est un lien symbolique : refusé");
    EXPECT_TRUE(test::file_holds(dir / "kept", "070509_a.jpg\n070510_b.jpg\n"));
}

}  // namespace
}  // namespace vistamat

// The journal a publication leaves for a restart, and where a shift cut
// short resumes.

#include "publishing/publication_journal.hpp"

#include <gtest/gtest.h>

#include "publishing/history.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

// Checks that the record of a publication in progress survives being written and read back, and
// that the names listed on a server tell where a history shift stopped. The first two tests share
// this entry, whose line breaks and percent signs would spoil a text read line by line if they
// were written raw. The last test needs no entry: it hands first_missing plain lists of names and
// expects the number of the first gap.
const JournalEntry ENTRY{"station@ftp.example.org:21/sstv", "/home/op/sstv in\n%20", "odd\r\nname%.jpg",
                         FileIdentity{2049, 1234567, 1700000000123456789, 205903}};

TEST(PublicationJournal, ReadsBackWhatItWroteWhateverTheNames) {
    EXPECT_EQ(decode_journal(encode_journal(ENTRY)), ENTRY);
    test::TempDir dir;
    const auto state = Folder::open(dir.path());
    ASSERT_TRUE(state);
    ASSERT_TRUE(write_journal(state.value(), ENTRY));
    EXPECT_EQ(read_journal(state.value(), ENTRY.destination), ENTRY);
    // The same state folder, asked for another destination, must answer none: a restart may not
    // resume one server's shift on another.
    EXPECT_EQ(read_journal(state.value(), "other@ftp.example.org:21/sstv"), std::nullopt);
    ASSERT_TRUE(remove_journal(state.value(), ENTRY.destination));
    EXPECT_EQ(read_journal(state.value(), ENTRY.destination), std::nullopt);
    EXPECT_TRUE(remove_journal(state.value(), ENTRY.destination)) << "nothing to remove is no failure";
}

TEST(PublicationJournal, AnythingButAWholeJournalIsNone) {
    const std::string whole = encode_journal(ENTRY);
    // Every cut of a whole journal, as a file system that lost its end
    // would leave it.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // Size 0 is the empty text and the last size lacks a single character, so a journal counts
        // only when it is complete to its last byte.
        EXPECT_EQ(decode_journal(whole.substr(0, size)), std::nullopt) << size;
    }
    // Each text spoils one thing: the header's number, an empty name, a number too few, one too
    // many, a letter among the digits, an escape cut short, and text after the end line.
    const std::string damaged[] = {
        "vistamat publication 2\na\nb\nc\n1 2 3 4\nend\n",
        "vistamat publication 1\na\nb\n\n1 2 3 4\nend\n",
        "vistamat publication 1\na\nb\nc\n1 2 3\nend\n",
        "vistamat publication 1\na\nb\nc\n1 2 3 4 5\nend\n",
        "vistamat publication 1\na\nb\nc\n1 x 3 4\nend\n",
        "vistamat publication 1\na\nb%2\nc\n1 2 3 4\nend\n",
        "vistamat publication 1\na\nb\nc\n1 2 3 4\nend\nmore\n",
    };
    for (const auto& text : damaged) EXPECT_EQ(decode_journal(text), std::nullopt) << text;
}

TEST(HistoryShift, ResumesAtTheFirstPlaceMissing) {
    const auto names = [](std::initializer_list<int> indices) {
        // These four are on every list that names() builds and are no part of the history.
        // image01.jpg must not pass for image1.jpg, or the first case would answer 2 instead of 1.
        std::vector<std::string> listed{"index.html", "OnAir.gif", "image.jpg", "image01.jpg"};
        for (const int i : indices) listed.push_back(history_name(i));
        return listed;
    };
    std::vector<int> full;
    for (int i = 1; i <= HISTORY_DEPTH; ++i) full.push_back(i);
    struct Case {
        std::vector<std::string> listed;
        int from;
    };
    const Case cases[] = {
        {names({}), 1},                      // nothing yet: only the upload to place
        {names({1, 2, 3, 4, 5}), 6},         // not started: from image5.jpg down
        {names({1, 2, 3, 5, 6}), 4},         // image4.jpg moved, image3.jpg next
        {names({2, 3, 4, 5, 6}), 1},         // shift complete
        {std::vector<std::string>(), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(first_missing(c.listed), c.from) << testing::PrintToString(c.listed);
    std::vector<std::string> all;
    for (const int i : full) all.push_back(history_name(i));
    EXPECT_EQ(first_missing(all), HISTORY_DEPTH + 1) << "a whole shift, from the deletion of the oldest";
    all.pop_back();
    EXPECT_EQ(first_missing(all), HISTORY_DEPTH) << "the oldest deleted, nothing moved yet";
}

}  // namespace
}  // namespace vistamat

#include "publishing/pictures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "publishing/archive.hpp"
#include "ftp/client.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_file;

std::vector<std::string> names_of(const std::optional<std::vector<Candidate>>& candidates) {
    std::vector<std::string> names;
    if (candidates) {
        for (const auto& c : *candidates) names.push_back(path_text(c.path.filename()));
    }
    return names;
}

void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
    std::error_code error;
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when), error);
    ASSERT_FALSE(error) << path_text(path) << ": " << error.message();
}

TEST(PictureName, ExtensionIsExactlyJpgInAnyCase) {
    const std::pair<const char*, bool> cases[] = {
        {"a.JPG", true},    {"b.Jpg", true},      {"x.jpg", true},  {".jpg", false},
        {"c.jpeg", false},  {"d.jpg.tmp", false}, {"jpg", false},   {"e.jp", false},
        {"f.pjpg", false},  {"g.jpgx", false},  {".x.jpg", true},    {"h.", false},    {"i.gif", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_picture_name(name), expected) << name;
}

TEST(Candidates, OnlyRegularJpgFilesDirectlyInTheFolderOldestFirst) {
    TempDir dir;
    for (const char* name : {"b.Jpg", "c.jpeg", "d.jpg.tmp", "a.JPG"}) {
        write_file(dir / name, name);
        std::this_thread::sleep_for(25ms);  // distinct creation times, even on a coarse clock
    }
    std::filesystem::create_directory(dir / "e.jpg");
    std::filesystem::create_directory(dir / "archive");
    write_file(dir / "archive" / "old.jpg", "x");

    const CandidateFilter no_settling{0ns};
    EXPECT_EQ(names_of(list_candidates(dir.path(), no_settling)), (std::vector<std::string>{"b.Jpg", "a.JPG"}));
    EXPECT_FALSE(list_candidates(dir / "absent", no_settling).has_value());
}

// A picture replaced under its name between the listing and the read: the
// file now there is not the one listed, and is neither read nor opened.
TEST(Candidates, AFileReplacedSinceTheListingIsNotTheOneListed) {
    TempDir dir;
    write_file(dir / "real.jpg", "\xFF\xD8 real\xFF\xD9");
    const auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    const auto listing = list_candidates(folder.value(), CandidateFilter{0ns});
    ASSERT_TRUE(listing && listing->size() == 1u);
    const Candidate listed = listing->front();
    ASSERT_TRUE(read_picture(folder.value(), listed));
    // Kept beside it, so that the new file cannot be given its identity.
    std::filesystem::rename(dir / "real.jpg", dir / "moved");
    write_file(dir / "real.jpg", "\xFF\xD8 other\xFF\xD9");
    EXPECT_FALSE(read_picture(folder.value(), listed));
    const auto other = open_picture(folder.value(), listed);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "« " + path_text(dir / "real.jpg") + " » a été remplacé depuis la lecture du dossier");
}

// Everything a source gives, pulled `capacity` bytes at a time, and the
// failure that ended it, if any.
std::pair<std::string, std::optional<ftp::Failure>> drain(ftp::Source& source, std::size_t capacity) {
    std::string pulled;
    std::vector<char> buffer(capacity);
    for (;;) {
        auto got = source(buffer.data(), buffer.size());
        if (!got) return {pulled, got.failure()};
        if (got.value() == 0) return {pulled, std::nullopt};
        pulled.append(buffer.data(), got.value());
    }
}

// A picture as the decoder left it when it was listed, then changed before
// the upload read it: what goes out is what was listed, or nothing whole.
TEST(PictureSource, SendsTheListedSizeFromTheStartAndFailsOnAFileCutShorter) {
    std::string listed(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < listed.size(); ++i) listed[i] = static_cast<char>(i * 2654435761u >> 24);
    const struct {
        const char* name;
        std::string now;  // the file when the upload reads it
        bool whole;
    } cases[] = {
        {"unchanged", listed, true},
        {"grown since", listed + "\xFF\xD8 the next burst", true},
        {"cut shorter", listed.substr(0, 1024 * 1024 + 17), false},
        {"emptied", "", false},
    };
    TempDir dir;
    const auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
        write_file(dir / "p.jpg", listed);
        const auto candidates = list_candidates(folder.value(), CandidateFilter{0ns});
        ASSERT_TRUE(candidates && candidates->size() == 1u) << c.name;
        const Candidate picture = candidates->front();
        auto opened = open_picture(folder.value(), picture);
        ASSERT_TRUE(opened) << c.name << ": " << opened.error();
        // Rewritten in place: the same file, as a decoder appending or
        // someone truncating it would leave it.
        write_file(dir / "p.jpg", c.now);

        for (const std::size_t capacity : {std::size_t{1000}, ftp::Client::UPLOAD_CHUNK}) {
            // Each source starts from the start: the descriptor's own
            // offset plays no part, so the preview can read it again.
            auto source = picture_source(folder.value(), picture, opened.value());
            const auto [pulled, failure] = drain(source, capacity);
            if (c.whole) {
                EXPECT_FALSE(failure.has_value()) << c.name << ": " << failure->message;
                EXPECT_TRUE(pulled == listed) << c.name << ": " << pulled.size() << " bytes";
            } else {
                ASSERT_TRUE(failure.has_value()) << c.name;
                EXPECT_EQ(failure->cause, ftp::Cause::BadArgument) << c.name;
                EXPECT_EQ(failure->message, "« " + (dir / "p.jpg").string() + " » a raccourci pendant l'envoi")
                    << c.name;
                // What came before the failure, if anything, is the file's.
                EXPECT_TRUE(c.now.starts_with(pulled)) << c.name << ": " << pulled.size() << " bytes";
            }
        }
    }
}

// The preview of a large picture, copied from the descriptor the upload
// read: the listed bytes, whatever the decoder added since; a file cut
// shorter leaves the old preview.
TEST(Preview, CopiedFromTheOpenedPictureUpToItsListedSize) {
    std::string listed(2 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < listed.size(); ++i) listed[i] = static_cast<char>(i * 40503u >> 8);
    TempDir dir;
    write_file(dir / "p.jpg", listed + "added since");
    const auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    auto opened = folder.value().open_file("p.jpg");
    ASSERT_TRUE(opened);
    // Read to its end first, as an upload would leave it.
    ASSERT_TRUE(read_to_end(opened.value().fd.get(), 0));
    const auto preview = dir / "LastImage" / "Ftp1.jpg";

    const auto written = write_preview(preview, opened.value().fd.get(), listed.size());
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(test::file_holds(preview, listed));

    std::filesystem::resize_file(dir / "p.jpg", 1000);
    const auto cut = write_preview(preview, opened.value().fd.get(), listed.size());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "l'image a raccourci pendant la copie");
    EXPECT_TRUE(test::file_holds(preview, listed));
    // Nothing left behind beside it.
    const std::filesystem::directory_iterator beside(dir / "LastImage");
    EXPECT_EQ(std::distance(beside, std::filesystem::directory_iterator{}), 1);
}

TEST(Candidates, PicturesStillBeingWrittenWaitButFutureTimesDoNot) {
    TempDir dir;
    write_file(dir / "fresh.jpg", "x");
    write_file(dir / "future.jpg", "x");
    set_modified(dir / "future.jpg", std::chrono::system_clock::now() + 1h);
    write_file(dir / "settled.jpg", "x");
    set_modified(dir / "settled.jpg", std::chrono::system_clock::now() - 5s);

    auto names = names_of(list_candidates(dir.path(), CandidateFilter{1s}));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"future.jpg", "settled.jpg"}));
}

TEST(Candidates, PublishedAndArchivedPicturesAreLeftAlone) {
    TempDir dir;
    write_file(dir / "kept.jpg", "x");
    write_file(dir / "120000_old.jpg", "x");
    write_file(dir / "new.jpg", "x");
    const auto all = list_candidates(dir.path(), CandidateFilter{0ns});
    ASSERT_TRUE(all);
    std::set<FileIdentity> published;
    for (const auto& c : *all) {
        if (c.path.filename() == "kept.jpg") published.insert(c.identity);
    }
    const std::set<std::string> archived{"120000_old.jpg"};
    EXPECT_EQ(names_of(list_candidates(dir.path(), CandidateFilter{0ns, &published, &archived})),
              (std::vector<std::string>{"new.jpg"}));

    // Rewritten under the same name, it is a new picture.
    std::this_thread::sleep_for(5ms);
    write_file(dir / "kept.jpg", "a new picture");
    auto names = names_of(list_candidates(dir.path(), CandidateFilter{0ns, &published, &archived}));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.jpg", "new.jpg"}));
}

TEST(Completeness, AJpegIsWholeOnceItEndsWithItsEndMarkerPaddingAllowed) {
    const std::string body(100 * 1024, 'x');
    const std::string padding(150 * 1024, '\0');  // past more than one look at the end of the file
    const std::pair<std::string, Completeness> cases[] = {
        {"", Completeness::Empty},
        {"\xFF\xD8 picture\xFF\xD9", Completeness::Whole},
        {"\xFF\xD8\xFF\xD9", Completeness::Whole},
        {"\xFF\xD8 picture\xFF\xD9" + std::string(3, '\0'), Completeness::Whole},
        {"\xFF\xD8" + body + "\xFF\xD9" + padding, Completeness::Whole},
        {"\xFF\xD8" + body + "\xFF\xD9", Completeness::Whole},
        {"\xFF\xD8 first burst", Completeness::Unfinished},
        {"\xFF\xD8", Completeness::Unfinished},
        {"\xFF\xD8\xD9", Completeness::Unfinished},
        {"\xFF\xD8 ends in a lone\xD9", Completeness::Unfinished},
        {"\xFF\xD8 ends with the marker cut\xFF", Completeness::Unfinished},
        {"\xFF\xD8" + std::string(10, '\0'), Completeness::Unfinished},
        {"\xFF\xD8" + body + padding, Completeness::Unfinished},
        {"\xFF\xD8" + body + "\xFF\xD9 and more", Completeness::Unfinished},
        {"GIF89a not a JPEG", Completeness::Whole},
        {std::string(1, '\0'), Completeness::Whole},
        {"\xFF", Completeness::Whole},
    };
    TempDir dir;
    for (const auto& [bytes, expected] : cases) {
        const std::string shown = bytes.substr(0, 30) + "... (" + std::to_string(bytes.size()) + " bytes)";
        EXPECT_EQ(completeness(bytes), expected) << shown;
        write_file(dir / "p.jpg", bytes);
        EXPECT_EQ(file_completeness(dir / "p.jpg", bytes.size()), expected) << shown;
    }
    // The marker split between two looks at the end of the file.
    for (std::size_t zeros = 64 * 1024 - 3; zeros <= 64 * 1024 + 1; ++zeros) {
        const std::string bytes = "\xFF\xD8" + body + "\xFF\xD9" + std::string(zeros, '\0');
        write_file(dir / "p.jpg", bytes);
        EXPECT_EQ(file_completeness(dir / "p.jpg", bytes.size()), Completeness::Whole) << zeros << " zero bytes";
    }
    EXPECT_FALSE(file_completeness(dir / "absent.jpg", 10).has_value());
}

TEST(Candidates, AnUnfinishedPictureWaitsWithoutHoldingBackTheOnesBehindIt) {
    TempDir dir;
    write_file(dir / "empty.jpg", "");
    std::this_thread::sleep_for(25ms);
    write_file(dir / "half.jpg", "\xFF\xD8 first burst");
    std::this_thread::sleep_for(25ms);
    write_file(dir / "whole.jpg", "\xFF\xD8 picture\xFF\xD9");
    const auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder);
    const auto candidates = list_candidates(dir.path(), CandidateFilter{0ns});
    ASSERT_TRUE(candidates);

    auto ready = first_ready(folder.value(), *candidates, 1h);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->picture.path.filename(), "whole.jpg");
    EXPECT_FALSE(ready->unfinished);

    // Unchanged for long enough, the unfinished JPEG goes, as it is; the
    // empty file still waits.
    set_modified(dir / "half.jpg", std::chrono::system_clock::now() - 2min);
    const auto later = list_candidates(dir.path(), CandidateFilter{0ns});
    ASSERT_TRUE(later);
    ready = first_ready(folder.value(), *later, 1min);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->picture.path.filename(), "half.jpg");
    EXPECT_TRUE(ready->unfinished);

    // Let go first: Windows keeps a file removed while it is open in its
    // folder until it is closed.
    ready.reset();
    std::filesystem::remove(dir / "half.jpg");
    std::filesystem::remove(dir / "whole.jpg");
    const auto left = list_candidates(dir.path(), CandidateFilter{0ns});
    ASSERT_TRUE(left);
    EXPECT_FALSE(first_ready(folder.value(), *left, 0ns).has_value());
}

TEST(Archive, NameIsTimeOfDayThenFileNameAndATakenNameIsNeverOverwritten) {
    std::tm when{};
    when.tm_hour = 7;
    when.tm_min = 5;
    when.tm_sec = 9;
    EXPECT_EQ(archive_name(when, "/x/photo.jpg"), "070509_photo.jpg");
    EXPECT_EQ(archive_name(when, utf8_path("/x/Émission café.jpg")), "070509_Émission café.jpg");

    TempDir dir;
    write_file(dir / "a.jpg", "first");
    write_file(dir / "b.jpg", "second");
    write_file(dir / "c.jpg", "third");
    const auto from = Folder::open(dir.path());
    ASSERT_TRUE(from);
    const auto archive = from.value().open_below("Relais/sub", Folder::Create::Yes);
    ASSERT_TRUE(archive) << archive.error();
    const auto moved = [&](const char* name) {
        auto result = move_to_archive(from.value(), name, archive.value(), "070509_p.jpg");
        return result ? result.value() : "error: " + result.error();
    };
    EXPECT_EQ(moved("a.jpg"), "070509_p.jpg");
    EXPECT_EQ(moved("b.jpg"), "070509_p (2).jpg");
    EXPECT_EQ(moved("c.jpg"), "070509_p (3).jpg");
    EXPECT_TRUE(test::file_holds(dir / "Relais" / "sub" / "070509_p.jpg", "first"));
    EXPECT_TRUE(test::file_holds(dir / "Relais" / "sub" / "070509_p (3).jpg", "third"));
    // A missing file is error 2 on both systems (ENOENT, ERROR_FILE_NOT_FOUND);
    // the words before the code are the system's own.
    const std::string gone = moved("gone.jpg");
    EXPECT_TRUE(gone.starts_with("error: « " + path_text(dir / "gone.jpg") + " »: ")) << gone;
    EXPECT_TRUE(gone.ends_with(" (os error 2)")) << gone;
}

// The time prefix makes a name the decoder could write too long to archive.
TEST(Archive, LongNamesAreShortenedInTheMiddleAndStayDistinct) {
    const std::string stem(240, 'a');
    const struct {
        std::string name;
        std::size_t limit;
    } cases[] = {
        {"070509_" + stem + ".jpg", NAME_LIMIT},
        {"070509_" + std::string(300, 'b') + "z (2).jpg", NAME_LIMIT},
        {"070509_" + std::string(100, 'c') + "é" + std::string(100, 'd') + ".JPG", 120},
        {"070509_short.jpg", NAME_LIMIT},
    };
    for (const auto& [name, limit] : cases) {
        const std::string fitted = fit_name(name, limit);
        EXPECT_LE(fitted.size(), limit) << name;
        EXPECT_TRUE(fitted.starts_with("070509_")) << fitted;
        EXPECT_EQ(fitted.substr(fitted.size() - 4), name.substr(name.size() - 4)) << fitted;
        EXPECT_TRUE(utf8::is_valid(fitted)) << fitted;
        if (name.size() <= limit) {
            EXPECT_EQ(fitted, name);
        }
    }
    EXPECT_TRUE(fit_name("070509_" + std::string(300, 'b') + "z (2).jpg").ends_with("bz (2).jpg"));

    // Two long names that differ only in their middle still get two files.
    TempDir dir;
    const std::string first = std::string(120, 'p') + "1" + std::string(130, 'q') + ".jpg";
    const std::string second = std::string(120, 'p') + "2" + std::string(130, 'q') + ".jpg";
    write_file(dir / first, "one");
    write_file(dir / second, "two");
    const auto from = Folder::open(dir.path());
    const auto archive = from.value().open_below("Relais", Folder::Create::Yes);
    std::tm when{};
    const auto a = move_to_archive(from.value(), first, archive.value(), archive_name(when, first));
    const auto b = move_to_archive(from.value(), second, archive.value(), archive_name(when, second));
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE(a.value(), b.value());
    EXPECT_TRUE(test::file_holds(dir / "Relais" / utf8_path(a.value()), "one"));
    EXPECT_TRUE(test::file_holds(dir / "Relais" / utf8_path(b.value()), "two"));
}

TEST(Archive, LedgerListsWhatWasArchivedInPlace) {
    TempDir dir;
    EXPECT_TRUE(read_archive_ledger(dir.path()).empty());
    ASSERT_TRUE(add_to_archive_ledger(dir.path(), "070509_a.jpg"));
    ASSERT_TRUE(add_to_archive_ledger(dir.path(), "070510_b.jpg"));
    EXPECT_FALSE(add_to_archive_ledger(dir.path(), "bad\nname.jpg"));
    EXPECT_EQ(read_archive_ledger(dir.path()), (std::set<std::string>{"070509_a.jpg", "070510_b.jpg"}));
}

}  // namespace
}  // namespace vistamat

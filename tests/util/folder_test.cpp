// The folder helpers as every system has them: sub-folders made below the
// folder and never above it, and names in any script, which the system's
// calls must take, and give back, as exactly the program's UTF-8.

#include "util/folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Names = std::vector<std::string>;

Folder opened(const fs::path& path) {
    auto folder = Folder::open(path);
    EXPECT_TRUE(folder) << folder.error();
    return std::move(folder).value();
}

Names names_in(const Folder& folder) {
    auto names = folder.names();
    EXPECT_TRUE(names) << names.error();
    if (!names) return {};
    std::sort(names.value().begin(), names.value().end());
    return names.value();
}

TEST(FolderBelow, SubFoldersAreMadeBelowAndNothingAboveIsReached) {
    TempDir dir;
    test::write_file(dir / "plain", "plain content");
    const Folder folder = opened(dir.path());

    const auto made = folder.open_below("new/deeper", Folder::Create::Yes);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_EQ(made.value().path(), dir / "new" / "deeper");
    EXPECT_FALSE(made.value().same_as(folder));
    const auto same = folder.open_below(".", Folder::Create::No);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(same.value().same_as(folder));

    const std::string plain = "« " + path_text(dir / "plain") + " »";
    const std::pair<fs::path, std::string> refused[] = {
        {"plain", plain + " n'est pas un dossier"},
        {"plain/inner", plain + " n'est pas un dossier"},
        {"../escape", "« ../escape » : « .. » refusé"},
        {dir / "elsewhere", "« " + path_text(dir / "elsewhere") + " » : chemin absolu refusé"},
    };
    for (const auto& [relative, message] : refused) {
        const auto opened_below = folder.open_below(relative, Folder::Create::Yes);
        ASSERT_FALSE(opened_below) << path_text(relative);
        EXPECT_EQ(opened_below.error(), message) << path_text(relative);
    }
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(test::read_file(dir / "plain"), "plain content");
}

// Stations and pictures are named by people, in their own language. A
// name the system read in a code page instead of UTF-8 would be another
// file: one never found, or one made beside the right one.
TEST(FolderNames, AccentsGreekAndCyrillicGoThroughEveryOperationUnchanged) {
    const std::string station = "Émission ελληνικά Кириллица";
    const std::string archive_name = "Архив été";
    const std::string picture = "Снимок ελληνικά été.png";
    const std::string archived = "2024-05-01 Émission Кириллица.png";
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4096, '\xA5');

    TempDir dir;
    const Folder root = opened(dir.path());
    auto made = root.open_below(utf8_path(station), Folder::Create::Yes);
    ASSERT_TRUE(made) << made.error();
    const Folder& folder = made.value();
    EXPECT_EQ(path_text(folder.path().filename()), station);
    EXPECT_TRUE(fs::is_directory(dir.path() / utf8_path(station)));

    // The decoder writes its picture with the standard library's calls.
    test::write_file(folder.path() / utf8_path(picture), png);
    EXPECT_EQ(names_in(root), Names{station});
    EXPECT_EQ(names_in(folder), Names{picture});

    const auto station_info = root.examine(station);
    ASSERT_TRUE(station_info) << station_info.error();
    EXPECT_EQ(station_info.value().kind, EntryKind::Folder);
    const auto info = folder.examine(picture);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info.value().kind, EntryKind::Regular);
    EXPECT_EQ(info.value().size, png.size());

    auto content = folder.read(picture);
    ASSERT_TRUE(content) << content.error();
    EXPECT_TRUE(content.value() == png);
    ASSERT_TRUE(folder.append(picture, "fin"));
    content = folder.read(picture);
    ASSERT_TRUE(content) << content.error();
    EXPECT_TRUE(content.value() == png + "fin");

    auto archive = root.open_below(utf8_path(archive_name), Folder::Create::Yes);
    ASSERT_TRUE(archive) << archive.error();
    int code = -1;
    auto moved = folder.move_without_replacing(picture, archive.value(), archived, &code);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(names_in(folder), Names{});
    EXPECT_EQ(names_in(archive.value()), Names{archived});
    EXPECT_TRUE(test::file_holds(archive.value().path() / utf8_path(archived), png + "fin"));

    // A second picture is never put over the first, and the refusal names
    // the file as the user named it.
    test::write_file(folder.path() / utf8_path(picture), "autre");
    moved = folder.move_without_replacing(picture, archive.value(), archived, &code);
    ASSERT_FALSE(moved);
    EXPECT_EQ(code, EEXIST);
    EXPECT_NE(moved.error().find(archive_name), std::string::npos) << moved.error();
    EXPECT_NE(moved.error().find(archived), std::string::npos) << moved.error();
    EXPECT_TRUE(test::file_holds(archive.value().path() / utf8_path(archived), png + "fin"));

    ASSERT_TRUE(replace_file(archive.value(), archived, "remplacé"));
    EXPECT_EQ(test::read_file(archive.value().path() / utf8_path(archived)), "remplacé");
    // By its full path too, as the settings give one.
    ASSERT_TRUE(replace_file(archive.value().path() / utf8_path(archived), "encore"));
    EXPECT_EQ(archive.value().read(archived).value(), "encore");
    EXPECT_EQ(names_in(archive.value()), Names{archived}) << "no temporary file left behind";

    // What the standard library lists is the same names.
    Names listed;
    for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(path_text(entry.path().filename()));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Names{station, archive_name}));
    EXPECT_EQ(names_in(root), listed);
}

}  // namespace
}  // namespace vistamat

// What only POSIX can show the folder browser: a folder its user may not
// read, links, and names that are not text.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "ui/folder_browser_fixture.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using UnreadableFolder = test::BrowserTest;

// Root reads any folder: the browser runs as an ordinary user.
TEST_F(UnreadableFolder, SaysWhyAndTheBrowserStillGoesUpAndChooses) {
    const test::TempDir tree;
    std::filesystem::create_directories(tree / "verrouillé" / "dedans");
    std::filesystem::create_directories(tree / "ouvert");
    test::give_to_unprivileged_user(tree.path());
    ASSERT_EQ(::chmod((tree / "verrouillé").c_str(), 0), 0);
    const std::string seen = test::run_unprivileged([&] {
        open(path_text(tree.path()));
        click_row("verrouillé");
        std::string what;
        if (shows_path(tree / "verrouillé")) what += "shown; ";
        for (const std::string& row : rows()) what += row + "; ";
        click_button("Dossier parent");
        click_row("ouvert");
        click_button("Choisir ce dossier");
        for (const auto& folder : app_.chosen) what += "chosen " + path_text(folder);
        return what;
    });
    ::chmod((tree / "verrouillé").c_str(), 0755);
    EXPECT_EQ(seen, "shown; Dossier illisible : Permission denied; chosen " + path_text(tree / "ouvert"));
}

// A link to a folder is a folder the operator may mean; a broken link or
// one to a file is not. A name with a control character is shown escaped;
// one that is not UTF-8 could not be saved in the settings, so it is left
// out.
TEST(ListFolder, LinksToFoldersAreFoldersAndOddNamesAreShownSafelyOrLeftOut) {
    const test::TempDir tree;
    for (const char* folder : {"réel", "ligne\nforgée", "\xFF\xFE"}) std::filesystem::create_directory(tree / folder);
    test::write_file(tree / "notes.txt", "");
    std::filesystem::create_directory_symlink(tree / "réel", tree / "lien");
    std::filesystem::create_directory_symlink(tree / "parti", tree / "lien cassé");
    std::filesystem::create_symlink(tree / "notes.txt", tree / "lien vers un fichier");

    const ui::FolderListing listing = ui::list_folder(tree.path());
    ASSERT_TRUE(listing.subfolders.ok()) << listing.subfolders.error();
    std::vector<std::string> shown;
    std::vector<std::filesystem::path> paths;
    for (const ui::Subfolder& subfolder : listing.subfolders.value()) {
        shown.push_back(subfolder.shown);
        paths.push_back(subfolder.path);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"lien", "ligne\\nforgée", "réel"}));
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{tree / "lien", tree / "ligne\nforgée", tree / "réel"}));
}

}  // namespace
}  // namespace vistamat

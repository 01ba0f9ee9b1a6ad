// The folder browser of the settings' "Local" field, drawn headless over a
// real folder tree and clicked as the operator would: it reads on threads
// of its own, so each step draws frames until the listing has come.

#include "ui/folder_browser.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/user_files.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "ui/folder_browser_fixture.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::BrowserTest;

// Alpha, beta, Été, Zoo and their subfolders, a hidden folder and a file.
class FolderBrowsing : public BrowserTest {
protected:
    // Names are chosen so that plain byte order would give a different list: by bytes, "Zoo" comes
    // before "beta" and "Été" comes last. "beta/images" makes two levels at once, which gives the
    // tests a subfolder to step into.
    FolderBrowsing() {
        for (const char* folder : {"beta/images", "Zoo", "Alpha", "Été/juillet", ".cache/vistamat"}) {
            std::filesystem::create_directories(tree_.path() / utf8_path(folder));
        }
        test::write_file(tree_ / "notes.txt", "pas un dossier");
    }

    test::TempDir tree_;
};

TEST_F(FolderBrowsing, OpensASubfolderGoesUpAndChoosesTheFolderShownOnce) {
    open(path_text(tree_.path()));
    EXPECT_TRUE(shows_path(tree_.path()));
    EXPECT_EQ(rows(), (std::vector<std::string>{"Alpha", "beta", "Été", "Zoo"}))
        << "sorted regardless of case and accents, without the hidden folder or the file";

    // `click_row` returns only once no row says it is still reading, so the two checks below see
    // beta's own listing and not the one before it.
    click_row("beta");
    EXPECT_TRUE(shows_path(tree_ / "beta"));
    EXPECT_EQ(rows(), std::vector<std::string>{"images"});
    click_button("Dossier parent");
    EXPECT_TRUE(shows_path(tree_.path()));
    click_row("Été");
    EXPECT_EQ(rows(), std::vector<std::string>{"juillet"});
    click_button("Choisir ce dossier");

    // Comparing with a vector of one element checks the path and the count together.
    EXPECT_EQ(app_.chosen, std::vector<std::filesystem::path>{tree_.path() / utf8_path("Été")});
    EXPECT_FALSE(app_.browser.is_open());
    // Each further frame calls the browser's `show` again, so a folder handed out a second time
    // would land in `chosen` here.
    frames(3);
    EXPECT_EQ(app_.chosen.size(), 1u) << "given once";
    EXPECT_FALSE(browser_shown());
}

TEST_F(FolderBrowsing, AnnulerAndTheCloseButtonGiveNothing) {
    const struct {
        const char* how;
        std::function<void(BrowserTest&)> leave;
    } ways[] = {
        {"Annuler", [](BrowserTest& t) { t.click_button("Annuler"); }},
        {"the title bar's close button", [](BrowserTest& t) { t.click_close_button(); }},
    };
    // Both ways run on one fixture: the second pass reopens a browser the first one closed, and
    // `chosen` is kept between them, so it must still be empty after both.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        open(path_text(tree_.path()));
        click_row("Alpha");
        way.leave(*this);
        EXPECT_FALSE(app_.browser.is_open());
        frames(3);
        EXPECT_FALSE(browser_shown());
        EXPECT_TRUE(app_.chosen.empty());
    }
}

// The field may name a folder since removed, a share not mounted yet, a
// file, or nothing usable: the browser opens as near to it as it can.
TEST_F(FolderBrowsing, OpensAtTheFieldsFolderElseItsNearestParentThereElseAtHome) {
    const auto home = user_home_folder();
    ASSERT_TRUE(home.ok()) << home.error();
    // "perdu" and "loin" are never created, so the browser has to climb two levels to reach beta.
    // The relative "beta/images" does exist under the tree, yet home is expected. The trailing
    // separator matters because std::filesystem counts "beta/" and "beta" as different paths.
    const struct {
        const char* name;
        std::string field;
        std::filesystem::path expected;
    } cases[] = {
        {"there", path_text(tree_ / "beta"), tree_ / "beta"},
        {"with a trailing separator", path_text(tree_ / "beta") + "/", tree_ / "beta"},
        {"gone, two levels deep", path_text(tree_ / "beta" / "perdu" / "loin"), tree_ / "beta"},
        {"a file", path_text(tree_ / "notes.txt"), tree_.path()},
        {"empty", "", home.value()},
        {"relative", "beta/images", home.value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.field);
        EXPECT_TRUE(shows_path(c.expected));
        click_button("Choisir ce dossier");
        ASSERT_FALSE(app_.chosen.empty());
        // Each case adds its own folder to `chosen`, so the last one is the one to compare.
        EXPECT_EQ(app_.chosen.back(), c.expected);
    }
}

TEST_F(FolderBrowsing, DossierPersonnelGoesHome) {
    const auto home = user_home_folder();
    ASSERT_TRUE(home.ok()) << home.error();
    // Starting in beta makes sure that home is reached by the button and is not where the browser
    // opened.
    open(path_text(tree_ / "beta"));
    click_button("Dossier personnel");
    EXPECT_TRUE(shows_path(home.value()));
}

// What a listing holds, read straight from the folder.
TEST(ListFolder, SubfoldersSortedRegardlessOfCaseAndAccentsWithoutHiddenOnesOrFiles) {
    const test::TempDir tree;
    for (const char* folder : {"b", "A", "École", "ecole2", "Œuvres", "oeil", "Zèbre", "10", ".git", ".x"}) {
        std::filesystem::create_directory(tree.path() / utf8_path(folder));
    }
    test::write_file(tree / "image.jpg", "");
    // A file without an extension, whose name would sort between "A" and "b": only its type keeps
    // it out of the list.
    test::write_file(tree / "Aa", "");
    const ui::FolderListing listing = ui::list_folder(tree.path());
    EXPECT_EQ(listing.folder, tree.path());
    ASSERT_TRUE(listing.subfolders.ok()) << listing.subfolders.error();
    std::vector<std::string> names;
    for (const ui::Subfolder& subfolder : listing.subfolders.value()) {
        names.push_back(subfolder.shown);
        EXPECT_EQ(subfolder.path, tree.path() / utf8_path(subfolder.shown));
    }
    // Accents and case are ignored and Œ sorts as "oe": "École" reads as "ecole", a prefix of
    // "ecole2", so it goes first, and "oeil" precedes "Œuvres" because i comes before u.
    EXPECT_EQ(names, (std::vector<std::string>{"10", "A", "b", "École", "ecole2", "oeil", "Œuvres", "Zèbre"}));
}

TEST(ListFolder, AFolderThatIsNotThereSaysSo) {
    const test::TempDir tree;
    // "parti" is never created: the failure comes back in `subfolders`, with the text to show the
    // operator.
    const ui::FolderListing listing = ui::list_folder(tree / "parti");
    ASSERT_FALSE(listing.subfolders.ok());
    EXPECT_EQ(listing.subfolders.error(), "Dossier introuvable");
}

}  // namespace
}  // namespace vistamat

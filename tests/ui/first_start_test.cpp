// A new station as its operator first meets it: the guide in the log while
// nothing publishes, the examples on the settings' fields, the Local folder
// made from the settings, the status pictures drawn on request.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "ui/ui_station.hpp"

namespace vistamat {
namespace {

// Each test runs a whole station headlessly and judges it by the text its frames draw, its log
// lines and the files left in its folder. A piece of text is looked up to get the height of its
// row, and that height then gives the items to click or hover. Work done by the core does not show
// at once, so tests wait on a log line or a condition before checking the outcome. Tests that need
// a prepared configuration or folder build their own station instead of using the fixture.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class FirstStart : public ::testing::Test {
protected:
    // The default options name the user files but supply no configuration, so no test here starts
    // with an active profile unless it sets one.
    explicit FirstStart(test::UiStation::Options options = {.user_files = UserFiles{"pins.txt", "autostart.desktop"}})
        : station_(std::move(options)) {
        station_.settle(3);
    }

    // Empty when the text is not drawn, which the tests also use to check that something is
    // absent.
    std::optional<float> row_of(const std::string& part) { return ui_.row_of(part); }

    // Clicks the one button whose label is drawn with `label`.
    void click_button(const std::string& label) {
        const auto row = row_of(label);
        // A fatal assertion leaves only this helper: the calling test records the failure but
        // carries on with its next line.
        ASSERT_TRUE(row.has_value()) << "no " << label;
        const auto items = ui_.hoverable_items_along(state_, *row);
        ASSERT_FALSE(items.empty()) << label;
        // The first item on the row is taken, so the label must belong to a button with no other
        // item before it.
        ui_.click(state_, items.front());
    }

    // Must stay declared before the two references below, whose initialisers call it.
    test::UiStation station_;
    test::HeadlessUi& ui_ = station_.ui();
    AppState& state_ = station_.state();
};

TEST_F(FirstStart, TheLogGuidesUntilAProfileIsActiveAndItsButtonOpensTheSettings) {
    for (const char* step : {"Aucun profil n'est actif", "2. Hôte, User, Pass, Distant",
                             "3. Local : le dossier où votre décodeur SSTV enregistre",
                             "6.", "SAUVEGARDER : la publication commence"}) {
        EXPECT_TRUE(row_of(step).has_value()) << step;
    }
    click_button("Ouvrir les réglages");
    station_.frames(2);
    EXPECT_EQ(state_.top_panel().view(), View::Settings);
}

TEST(FirstStartActive, NoGuideOnceAProfileIsActive) {
    test::UiStation station({.user_files = UserFiles{"pins.txt", "autostart.desktop"},
                             .config = [](const std::filesystem::path& folder) {
                                 Config config;
                                 config.FTP2.FtpActif = "true";
                                 // A loopback address, so any attempt to connect stays on this
                                 // machine.
                                 config.FTP2.FtpAdress = "127.0.0.1:1";
                                 config.FTP2.DossierLocal = (folder / "incoming").string();
                                 return config;
                             }});
    station.frames(3);
    EXPECT_FALSE(station.state().core().needs_first_setup());
    // Steps of 2 pixels are finer than a line of text, so the guide cannot slip between two
    // readings.
    for (float y = 0; y < ImGui::GetIO().DisplaySize.y; y += 2.0f) {
        ASSERT_FALSE(has(station.ui().text_along(y), "Aucun profil")) << y;
    }
}

TEST_F(FirstStart, MissingStatusPicturesAreToldOnceAndDrawnOnRequestNeverOverTheOperatorsOwn) {
    ASSERT_TRUE(station_.logged("Images de statut absentes : Status/OnAir.gif, Status/OffAir.gif"));
    EXPECT_EQ(station_.lines_with("Images de statut absentes"), 1u);
    click_button("Créer des images de statut");
    // Waiting for this line comes first, or the files might be read before they are written.
    ASSERT_TRUE(station_.logged("Images de statut créées : Status/OnAir.gif, Status/OffAir.gif"));
    for (const char* name : {"OnAir.gif", "OffAir.gif"}) {
        EXPECT_TRUE(test::read_file(station_.folder() / "Status" / name).starts_with("GIF89a")) << name;
    }
    EXPECT_TRUE(state_.core().missing_status_pictures().empty()) << "the button goes: nothing left to make";
}

TEST(FirstStartOwnPicture, OnlyTheMissingPictureIsDrawn) {
    test::UiStation station({.user_files = UserFiles{"pins.txt", "autostart.desktop"},
                             .config = [](const std::filesystem::path& folder) {
                                 std::filesystem::create_directories(folder / "Status");
                                 // The word after the header marks the file as the operator's, so
                                 // the last check would notice an overwrite.
                                 test::write_file(folder / "Status" / "OnAir.gif", "GIF89a mine");
                                 return Config{};
                             }});
    // OnAir would be listed first if it were missing too, and the closing semicolon shows that
    // nothing follows OffAir.
    ASSERT_TRUE(station.logged("Images de statut absentes : Status/OffAir.gif ;"));
    station.state().core().make_status_pictures();
    ASSERT_TRUE(station.logged("Images de statut créées : Status/OffAir.gif ("));
    EXPECT_EQ(test::read_file(station.folder() / "Status" / "OnAir.gif"), "GIF89a mine");
}

TEST_F(FirstStart, AMissingLocalFolderIsSaidUnderTheFieldAndMadeFromThere) {
    state_.top_panel().select(View::Settings);
    // Two levels are missing, so the button has to make the parent as well.
    const auto folder = station_.folder() / "sstv" / "reçues";
    state_.core().edited().FTP1.DossierLocal = folder.string();
    ASSERT_TRUE(station_.run_until([&] { return row_of("Créer ce dossier").has_value(); }));
    EXPECT_TRUE(row_of("Dossier local : introuvable").has_value());
    click_button("Créer ce dossier");
    ASSERT_TRUE(station_.logged("FTP1: Dossier local « " + folder.string() + " » créé"));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    station_.frames(2);
    // The shorter text matches any message about the folder, not just the earlier one.
    EXPECT_FALSE(row_of("Dossier local :").has_value()) << "a folder that is there says nothing";

    // A file where the folder should be cannot be made into one.
    test::write_file(station_.folder() / "a-file", "x");
    state_.core().edited().FTP1.DossierLocal = (station_.folder() / "a-file").string();
    ASSERT_TRUE(station_.run_until([&] { return row_of("ce n'est pas un dossier").has_value(); }));
    // Checked only once the message is up, so the button's absence is not just a frame drawn too
    // early.
    EXPECT_FALSE(row_of("Créer ce dossier").has_value());
}

TEST_F(FirstStart, EveryFieldSaysWhatGoesInItWithAnExample) {
    state_.top_panel().select(View::Settings);
    station_.frames(2);
    // The empty fields show their examples greyed.
    for (const char* example : {"ftp.mon-site.fr", "identifiant FTP", "dossier des images de votre décodeur"}) {
        EXPECT_TRUE(row_of(example).has_value()) << example;
    }
    const auto host_row = row_of("ftp.mon-site.fr");
    ASSERT_TRUE(host_row.has_value());
    const auto items = ui_.hoverable_items_along(state_, *host_row);
    ASSERT_FALSE(items.empty());
    ui_.hover(state_, items.front());
    station_.frames(3);
    // The prefix tells the tooltip from the greyed example, which holds the same host name.
    EXPECT_TRUE(row_of("Exemples : ftp.mon-site.fr").has_value()) << "the tooltip";
}

}  // namespace
}  // namespace vistamat

// The previews, zoom, settings and confirmation views, clicked and typed
// into frame by frame as a user would.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>

#include "support/pictures.hpp"
#include "ui/previews.hpp"
#include "ui/ui_station.hpp"
#include "ui/views.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;

// The room the cards get, in points, in windows of common sizes (the
// window less the top panel and the central panel's padding), and what
// they get in it.
TEST(CardLayout, AsManyColumnsAsFitAndAllFourInViewWhenTheWindowHoldsThem) {
    const struct {
        const char* window;
        float width;
        float height;
        int columns;
        bool all_in_view;
    } cases[] = {
        {"300×850: narrower than a card", 284, 756, 1, false},
        {"550×850, the first window", 534, 756, 1, false},
        {"800×600", 784, 506, 1, false},
        {"1280×720", 1264, 626, 2, false},
        {"600×2000: tall and narrow", 584, 1906, 1, true},
        {"1920×1080", 1904, 986, 2, true},
        {"2560×1440", 2544, 1346, 2, true},
        {"3840×2160", 3824, 2066, 2, true},
        {"3840×600: a wide strip", 3824, 506, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        const ui::CardLayout layout = ui::card_layout(c.width, c.height);
        const ui::CardsExtent extent = ui::cards_extent(layout);
        EXPECT_EQ(layout.columns, c.columns);
        EXPECT_FLOAT_EQ(layout.height * 4, layout.width * 3) << "4:3";
        EXPECT_LE(extent.width, c.width + 0.01f) << "the cards fit across";
        if (c.width >= 550) {
            EXPECT_GE(layout.width, ui::MIN_CARD_WIDTH);
        } else {
            EXPECT_NEAR(extent.width, c.width, 0.01f) << "a lone column takes the width there is";
        }
        if (c.all_in_view) {
            EXPECT_LE(extent.height, c.height + 0.01f) << "the four in view";
            // As large as that allows: the room is used up one way or the
            // other.
            EXPECT_TRUE(std::abs(extent.width - c.width) < 0.01f || std::abs(extent.height - c.height) < 0.01f)
                << extent.width << " × " << extent.height;
        } else {
            EXPECT_GT(extent.height, c.height) << "the window is too small for four cards this wide: it scrolls";
        }
    }
}

// A larger window never shows smaller pictures, whichever way it grows:
// the layout does not jump back as a threshold is crossed.
TEST(CardLayout, ALargerWindowNeverGivesSmallerPictures) {
    for (float height = 300; height <= 2200; height += 47) {
        float last = 0;
        for (float width = 200; width <= 4000; width += 13) {
            const float shown = ui::card_layout(width, height).width;
            ASSERT_GE(shown, last) << width << " × " << height;
            last = shown;
        }
    }
    for (float width = 200; width <= 4000; width += 61) {
        float last = 0;
        for (float height = 200; height <= 2200; height += 11) {
            const float shown = ui::card_layout(width, height).width;
            ASSERT_GE(shown, last) << width << " × " << height;
            last = shown;
        }
    }
}

// An AppState in an empty folder, the user's files in it too, on a runtime
// the test drives itself.
class Views : public ::testing::Test {
protected:
    test::UiStation station_{{.opengl = true, .user_files = UserFiles{"pins", "vistamat.desktop"}}};
    test::HeadlessUi& ui_ = station_.ui();
    AppState& state_ = station_.state();
};

TEST_F(Views, CardsShowVideThenThePictureAndOpenTheZoom) {
    state_.top_panel().select(View::Previews);
    ui_.frame(state_);
    EXPECT_TRUE(ui_.pictures_drawn().empty()) << "no file yet: Vide";

    // A file the stream has not announced is not looked for; once announced
    // it is decoded off the GUI thread, whose wake-up draws it in the frame
    // after.
    std::filesystem::create_directory(station_.folder() / "LastImage");
    test::write_file(state_.core().station().preview(Slot(1)), test::solid_jpeg(16, 12, 200, 200, 200));
    ui_.frame(state_);
    EXPECT_TRUE(ui_.pictures_drawn().empty());
    state_.core().event_sender().send(event::PreviewUpdated{Slot(1)});
    ui_.frame(state_);
    EXPECT_TRUE(ui_.pictures_drawn().empty()) << "being decoded";
    ui_.frame(state_);
    EXPECT_EQ(ui_.pictures_drawn().size(), 1u);

    ui_.click(state_, ImVec2(275, 300));  // the first card
    ASSERT_EQ(state_.previews().zoomed_stream(), std::optional<Slot>(Slot(1)));
    ui_.frame(state_);
    ImGuiWindow* zoom = ImGui::FindWindowByName("Zoom Flux 1");
    ASSERT_TRUE(zoom != nullptr && zoom->Active);
    EXPECT_EQ(ui_.pictures_drawn().size(), 1u) << "card and zoom share one texture";

    // "Fermer" is the lowest item of the zoom window, below the picture.
    const auto items = ui_.hoverable_items_down(state_, zoom->Pos.x + ImGui::GetStyle().WindowPadding.x + 4.0f);
    std::vector<ImVec2> inside;
    std::copy_if(items.begin(), items.end(), std::back_inserter(inside),
                 [&](const ImVec2& at) { return at.y > zoom->Pos.y && at.y < zoom->Pos.y + zoom->Size.y; });
    ASSERT_FALSE(inside.empty());
    ui_.click(state_, inside.back());
    EXPECT_FALSE(state_.previews().zoomed_stream().has_value());
}

TEST_F(Views, SettingsEditTheProfileInPlaceAndFlagsOnlyWhenToggled) {
    state_.top_panel().select(View::Settings);
    state_.core().edited().FTP1.FtpActif = " True ";
    state_.core().edited().FTP1.FtpSecure = "yes";
    state_.core().edited().FTP2.FtpNom = "deux";
    ui_.frame(state_);
    EXPECT_EQ(state_.core().edited().FTP1.FtpActif, " True ") << "an untouched box leaves the text";

    // Down the widget column, just right of the labels: the tab of profile
    // 2, which the column crosses; the two boxes, six text fields, the
    // connection test's button, the save button; the session box.
    const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
    ASSERT_NE(panel, nullptr);
    const float label_width = ImGui::CalcTextSize("Distant :").x;
    std::vector<ImVec2> widgets;
    for (const ImVec2& at : ui_.hoverable_items_down(state_, ImGui::GetStyle().WindowPadding.x + label_width + 20.0f)) {
        if (at.y > panel->Pos.y) widgets.push_back(at);
    }
    ASSERT_EQ(widgets.size(), 12u);
    widgets = {widgets.begin() + 1, widgets.end() - 1};
    const std::vector<ImVec2> fields(widgets.begin() + 2, widgets.end());
    ui_.click(state_, fields[0]);
    ui_.type(state_, "Relais nord ");
    ui_.click(state_, fields[3]);
    ui_.type(state_, "s3cret");
    EXPECT_EQ(state_.core().edited().FTP1.FtpNom, "Relais nord ") << "kept as typed, untrimmed";
    EXPECT_EQ(state_.core().edited().FTP1.FtpPassw, "s3cret");

    ui_.click(state_, widgets[0]);  // Actif: ticked, so now off
    EXPECT_EQ(state_.core().edited().FTP1.FtpActif, "false");
    ui_.click(state_, widgets[0]);
    EXPECT_EQ(state_.core().edited().FTP1.FtpActif, "true");
    EXPECT_EQ(state_.core().edited().FTP1.FtpSecure, "yes");

    // Profile 2 and back: the edits stay.
    std::vector<ImVec2> tabs;
    for (const ImVec2& at : ui_.hoverable_items_along(state_, panel->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f)) {
        if (at.x > ImGui::GetStyle().WindowPadding.x) tabs.push_back(at);  // not the panel's own edge
    }
    ASSERT_EQ(tabs.size(), 4u) << "1 2 3 4";
    ui_.click(state_, tabs[1]);
    EXPECT_EQ(state_.settings().selected_profile(), Slot(2));
    ui_.click(state_, tabs[0]);
    EXPECT_EQ(state_.settings().selected_profile(), Slot(1));
    EXPECT_EQ(state_.core().edited().FTP1.FtpNom, "Relais nord ");
    EXPECT_EQ(state_.core().edited().FTP2.FtpNom, "deux");

    ui_.click(state_, widgets.back());
    EXPECT_TRUE(state_.confirmation().is_open());
}

class Confirmation : public Views {
protected:
    // ✅ OUI and ❌ NON, once the dialog has settled in the centre.
    std::vector<ImVec2> dialog_buttons() {
        state_.confirmation().open();
        for (int i = 0; i < 3; ++i) ui_.frame(state_);
        ImGuiWindow* dialog = ImGui::FindWindowByName("Confirmation");
        EXPECT_NE(dialog, nullptr);
        const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
        EXPECT_NEAR(dialog->Pos.x + dialog->Size.x / 2, centre.x, 1.0f);
        EXPECT_NEAR(dialog->Pos.y + dialog->Size.y / 2, centre.y, 1.0f);
        return ui_.hoverable_items_along(state_, dialog->Pos.y + dialog->Size.y - ImGui::GetStyle().WindowPadding.y -
                                                     ImGui::GetFrameHeight() / 2);
    }

    std::vector<std::string> new_log_lines() {
        ui_.frame(state_);
        // After the start-up line and the one naming the station; this
        // station has no status pictures, which is said once.
        std::vector<std::string> lines;
        for (auto line = state_.core().log_lines().begin() + 2; line != state_.core().log_lines().end(); ++line) {
            if (line->text.find("Images de statut absentes") != std::string::npos) continue;
            lines.push_back(line->text);
        }
        return lines;
    }
};

TEST_F(Confirmation, NonClosesAndKeepsTheEdits) {
    state_.core().edited().FTP3.FtpNom = "édité";
    const auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 2u);
    ui_.click(state_, buttons[1]);
    EXPECT_FALSE(state_.confirmation().is_open());
    EXPECT_EQ(state_.core().edited().FTP3.FtpNom, "édité");
    EXPECT_FALSE(std::filesystem::exists(station_.folder() / "Config.xml"));
    EXPECT_TRUE(new_log_lines().empty());
}

TEST_F(Confirmation, OuiWritesLogsAndRestartsTheStreams) {
    state_.core().edited().FTP3.FtpNom = "édité";
    const StopWatcher running = state_.core().stop_signal().watcher();
    const auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 2u);
    ui_.click(state_, buttons[0]);
    EXPECT_FALSE(state_.confirmation().is_open());
    EXPECT_TRUE(state_.core().saving());
    EXPECT_FALSE(running.stop_requested()) << "nothing restarts before the file is written";
    station_.settle(1);
    EXPECT_EQ(load_config(station_.folder()).FTP3.FtpNom, "édité");
    EXPECT_EQ(state_.core().saved().FTP3.FtpNom, "édité");
    const auto lines = new_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" - [SUCCÈS] Configuration enregistrée.")) << lines[0];
    EXPECT_TRUE(running.stop_requested()) << "the running generation was told to stop";
    EXPECT_EQ(state_.core().stop_signal().version(), 0u) << "a fresh signal for the new generation";
}

TEST_F(Confirmation, AFailedSaveLogsOneErrorAndRestartsNothing) {
    std::filesystem::create_directory(station_.folder() / "Config.xml");  // cannot be written over
    const StopWatcher running = state_.core().stop_signal().watcher();
    const auto buttons = dialog_buttons();
    ASSERT_EQ(buttons.size(), 2u);
    ui_.click(state_, buttons[0]);
    EXPECT_FALSE(state_.confirmation().is_open());
    station_.settle(1);
    const auto lines = new_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" - [ERREUR] Échec sauvegarde : Is a directory (os error 21)")) << lines[0];
    EXPECT_FALSE(state_.core().saving());
    EXPECT_FALSE(running.stop_requested());
}

TEST_F(Views, QuitClosesTheWindowOnceTheStreamsHaveEndedEvenWhenClickedTwice) {
    state_.confirmation().open();
    ui_.frame(state_);
    const auto top = ui_.hoverable_items_along(state_, 32.0f);
    ASSERT_EQ(top.size(), 6u);
    ui_.click(state_, top[5]);
    ui_.click(state_, top[5]);
    EXPECT_TRUE(state_.core().closing());
    ui_.frame(state_);
    const ImGuiWindow* dialog = ImGui::FindWindowByName("Confirmation");
    EXPECT_TRUE(dialog == nullptr || !dialog->Active) << "no save while closing";
    EXPECT_FALSE(ui_.context().handle().close_requested()) << "the streams have not run yet";
    // The four (inactive) streams end on the runtime; the wait for them
    // runs there too, and its end reaches the window as an event.
    while (!ui_.context().handle().close_requested() && station_.runtime().run_one_for(5s) > 0) ui_.frame(state_);
    EXPECT_TRUE(ui_.context().handle().close_requested());
    EXPECT_EQ(state_.core().stop_signal().watcher_count(), 0u);
}

TEST_F(Views, TheWindowSystemsCloseRunsTheQuitSequenceInstead) {
    EXPECT_FALSE(state_.close_requested(ui_.context())) << "the window stays until the streams are off air";
    EXPECT_TRUE(state_.core().closing());
    while (!ui_.context().handle().close_requested() && station_.runtime().run_one_for(5s) > 0) ui_.frame(state_);
    EXPECT_TRUE(ui_.context().handle().close_requested());
}

}  // namespace
}  // namespace vistamat

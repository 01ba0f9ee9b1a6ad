// The small windows over the main one: the questions before a save and
// before a quit that would lose edits, and "À propos de Vistamat".

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>

#include "app/version.hpp"
#include "support/temp_dir.hpp"
#include "ui/ui_station.hpp"

namespace vistamat {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An AppState in an empty folder whose user files are in it too, on a
// runtime that runs only when a test waits for the core.
class Dialogs : public ::testing::Test {
protected:
    // The window as drawn once it has settled, or nullptr when it is not shown.
    const ImGuiWindow* shown(const char* name) {
        station_.frames(3);
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window != nullptr && window->Active ? window : nullptr;
    }

    // The items along the window's bottom row, inside it.
    std::vector<ImVec2> bottom_row(const ImGuiWindow& window) {
        const float y = window.Pos.y + window.Size.y - ImGui::GetStyle().WindowPadding.y - ImGui::GetFrameHeight() / 2;
        std::vector<ImVec2> items;
        for (const ImVec2& at : ui_.hoverable_items_along(state_, y)) {
            if (at.x > window.Pos.x && at.x < window.Pos.x + window.Size.x) items.push_back(at);
        }
        return items;
    }

    // 📡 📜 🖼 ⚙ ☀ ❌
    std::vector<ImVec2> top_buttons() {
        station_.frames(1);
        return ui_.hoverable_items_along(state_, 8.0f + 24.0f);
    }

    test::UiStation station_{{.user_files = UserFiles{"pins", "autostart/vistamat.desktop"}}};
    test::HeadlessUi& ui_ = station_.ui();
    AppState& state_ = station_.state();
};

// Folded into its title bar, a question would leave the panel behind it
// disabled with nothing to answer; "À propos" would be a bar to unfold.
TEST_F(Dialogs, NoneFoldsIntoItsTitleBar) {
    const struct {
        const char* window;
        std::function<void(AppState&)> open;
    } cases[] = {
        {"Confirmation", [](AppState& s) { s.confirmation().open(); }},
        {"Confirmation##quit", [](AppState& s) { s.quit_confirmation().open(); }},
        {"À propos de Vistamat", [](AppState& s) { s.about().open(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        c.open(state_);
        const ImGuiWindow* window = shown(c.window);
        ASSERT_NE(window, nullptr);
        const float title_y = window->Pos.y + window->TitleBarHeight() / 2;
        // A double click on the title, then a click where the fold arrow
        // would be.
        const ImVec2 title(window->Pos.x + window->Size.x / 2, title_y);
        ui_.click(state_, title);
        ui_.click(state_, title);
        ui_.click(state_, ImVec2(window->Pos.x + ImGui::GetStyle().FramePadding.x + ImGui::GetFontSize() / 2, title_y));
        window = shown(c.window);
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->Collapsed);
        EXPECT_GT(window->Size.y, window->TitleBarHeight() + ImGui::GetFrameHeight());
    }
}

TEST_F(Dialogs, QuittingWithUnsavedEditsAsksOnceNamingTheProfilesAndAnnulerKeepsThem) {
    const struct {
        const char* how;
        std::function<void()> quit;
    } ways[] = {
        {"❌", [this] { ui_.click(state_, top_buttons().at(5)); }},
        {"the window system's close", [this] { EXPECT_FALSE(state_.close_requested(ui_.context())); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        state_.core().edited().FTP2.FtpNom = "Relais";
        state_.core().edited().FTP4.FtpDossier = "/sstv";
        way.quit();
        EXPECT_FALSE(state_.core().closing()) << "asked first";
        ASSERT_TRUE(state_.quit_confirmation().is_open());
        const std::string text = ui_.text_drawn_by([&] { (void)state_.quit_confirmation().show(state_.core()); });
        for (const char* part : {"Modifications non sauvegardées : FTP2 (Relais), FTP4.", "Sauvegarder et quitter",
                                 "Quitter sans sauvegarder", "Annuler"}) {
            EXPECT_TRUE(has(text, part)) << part << " in: " << text;
        }
        way.quit();  // again while it asks: still one question
        const ImGuiWindow* dialog = shown("Confirmation##quit");
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(state_.core().closing());

        const auto buttons = bottom_row(*dialog);
        ASSERT_EQ(buttons.size(), 3u) << "save and quit, quit, cancel";
        ui_.click(state_, buttons[2]);
        EXPECT_FALSE(state_.quit_confirmation().is_open());
        EXPECT_FALSE(state_.core().closing());
        EXPECT_EQ(state_.core().edited().FTP2.FtpNom, "Relais");
        EXPECT_EQ(shown("Confirmation##quit"), nullptr);
        state_.core().edited() = state_.core().saved();
    }
}

TEST_F(Dialogs, QuitterSansSauvegarderQuitsWithTheEditsUnsaved) {
    state_.core().edited().FTP2.FtpNom = "pas encore sauvegardé";
    ui_.click(state_, top_buttons().at(5));
    const ImGuiWindow* dialog = shown("Confirmation##quit");
    ASSERT_NE(dialog, nullptr);
    const auto buttons = bottom_row(*dialog);
    ASSERT_EQ(buttons.size(), 3u);
    ui_.click(state_, buttons[1]);
    EXPECT_TRUE(state_.core().closing());
    EXPECT_EQ(state_.core().stop_signal().version(), 1u) << "the streams were told to stop";
    EXPECT_FALSE(state_.core().saving());
    EXPECT_EQ(shown("Confirmation##quit"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(station_.folder() / "Config.xml"));
}

TEST_F(Dialogs, SauvegarderEtQuitterWritesTheEditsThenQuits) {
    state_.core().edited().FTP2.FtpNom = "gardé";
    ui_.click(state_, top_buttons().at(5));
    const ImGuiWindow* dialog = shown("Confirmation##quit");
    ASSERT_NE(dialog, nullptr);
    const auto buttons = bottom_row(*dialog);
    ASSERT_EQ(buttons.size(), 3u);
    ui_.click(state_, buttons[0]);
    ASSERT_TRUE(station_.run_until([&] { return state_.core().closing(); }));
    EXPECT_EQ(state_.core().saved().FTP2.FtpNom, "gardé");
    EXPECT_TRUE(has(test::read_file(station_.folder() / "Config.xml"), "gardé"));
    EXPECT_EQ(station_.lines_with("[SUCCÈS] Configuration enregistrée."), 1u);
    EXPECT_FALSE(state_.core().has_unsaved_edits());
}

// SIGTERM, SIGINT, SIGHUP: the session or the system is ending the program,
// and nobody may be there to answer.
TEST_F(Dialogs, AQuitFromASignalNeverAsks) {
    state_.core().edited().FTP2.FtpNom = "pas encore sauvegardé";
    state_.core().event_sender().send(event::QuitRequested{});
    station_.frames(1);
    EXPECT_TRUE(state_.core().closing());
    EXPECT_FALSE(state_.quit_confirmation().is_open());
    EXPECT_EQ(shown("Confirmation##quit"), nullptr);
}

TEST_F(Dialogs, WithoutEditsQuitAsksNothing) {
    ui_.click(state_, top_buttons().at(5));
    EXPECT_TRUE(state_.core().closing());
    EXPECT_FALSE(state_.quit_confirmation().is_open());
}

// The panel's buttons are pictures: each says in words what it does.
TEST_F(Dialogs, EveryIconButtonSaysWhatItDoesUnderThePointer) {
    const std::vector<std::string> words = {"À propos de Vistamat", "Journal", "Aperçus des flux",
                                            "Réglages des profils", "Thème clair", "Quitter"};
    const auto buttons = top_buttons();
    ASSERT_EQ(buttons.size(), words.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Near the button's lower edge, so that the tooltip below the
        // pointer is read clear of the row of buttons.
        ui_.hover(state_, ImVec2(buttons[i].x, buttons[i].y + 20.0f));
        ui_.frame(state_);
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_TRUE(tooltip != nullptr && tooltip->Active) << words[i];
        const std::string text = ui_.text_along(tooltip->Pos.y + tooltip->Size.y / 2);
        EXPECT_NE(text.find(words[i]), std::string::npos) << i << ": " << text;
    }
}

TEST_F(Dialogs, TheDishOpensAboutWhichClosesWithItsTitleBarButton) {
    const auto top = top_buttons();
    ASSERT_EQ(top.size(), 6u);
    ui_.click(state_, top[0]);
    ASSERT_TRUE(state_.about().is_open());
    const ImGuiWindow* about = shown("À propos de Vistamat");
    ASSERT_NE(about, nullptr);
    EXPECT_LE(about->Pos.x + about->Size.x, ImGui::GetIO().DisplaySize.x);

    const std::string text = ui_.text_drawn_by([&] { state_.about().show(state_.core(), ui_.context()); });
    for (const std::string& part :
         {std::string("Vistamat ") + VERSION, std::string("Licence : GPL-3.0-or-later"), std::string("logiciel libre"),
          std::string("sans aucune garantie"), station_.folder().string(), std::string("Ouvrir le dossier"),
          (station_.folder() / "vistamat.log").string()}) {
        EXPECT_TRUE(has(text, part)) << part << " in\n" << text;
    }
    EXPECT_TRUE(has(text, std::string("Vistamat ") + VISTAMAT_VERSION));

    // The title bar's right-most item is its close button.
    std::vector<ImVec2> title_items;
    for (const ImVec2& at : ui_.hoverable_items_along(state_, about->Pos.y + about->TitleBarHeight() / 2)) {
        if (at.x > about->Pos.x && at.x < about->Pos.x + about->Size.x) title_items.push_back(at);
    }
    ASSERT_FALSE(title_items.empty());
    ui_.click(state_, title_items.back());
    EXPECT_FALSE(state_.about().is_open());
    EXPECT_EQ(shown("À propos de Vistamat"), nullptr);
    EXPECT_FALSE(state_.core().closing());
}

// When nothing came up, the About window says so and gives the path to
// paste into a file manager of one's own.
TEST_F(Dialogs, AFolderThatCouldNotBeShownIsSaidWithItsPathToCopy) {
    state_.about().open();
    state_.core().event_sender().send(event::FolderNotShown{"xdg-open a échoué (statut 3)"});
    station_.frames(2);
    const std::string text = ui_.text_drawn_by([&] { state_.about().show(state_.core(), ui_.context()); });
    EXPECT_TRUE(has(text, "Le dossier n'a pas pu être ouvert (xdg-open a échoué (statut 3))")) << text;
    ASSERT_TRUE(has(text, "Copier le chemin")) << text;

    const ImGuiWindow* about = shown("À propos de Vistamat");
    ASSERT_NE(about, nullptr);
    ImGui::SetClipboardText("");
    // The copy button is the window's last item, at its bottom left.
    bool copied = false;
    for (float y = about->Pos.y + about->Size.y - 4.0f; y > about->Pos.y && !copied; y -= 4.0f) {
        for (const ImVec2& at : ui_.hoverable_items_along(state_, y)) {
            if (at.x < about->Pos.x || at.x > about->Pos.x + about->Size.x) continue;
            ui_.click(state_, at);
            copied = std::string(ImGui::GetClipboardText()) == station_.folder().string();
            break;
        }
    }
    EXPECT_TRUE(copied);
}

}  // namespace
}  // namespace vistamat

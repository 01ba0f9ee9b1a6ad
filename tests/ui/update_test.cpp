#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <regex>

#include "ui/app_state.hpp"
#include "support/temp_dir.hpp"
#include "ui/headless.hpp"
#include "ui/log_colours.hpp"
#include "ui/views.hpp"

namespace vistamat {
namespace {

// An AppState started in an empty folder: no Config.xml, so four inactive
// streams, on a runtime that is never run.
class Frames : public ::testing::Test {
protected:
    Frames() : state_(ui_.context(), Station::at(dir_.path()).value(), runtime_.get_executor()) {}

    void log(const std::string& text) { state_.core().event_sender().log(text); }

    // Where the top panel's buttons are: 📜 🖼 ⚙, then the theme and quit buttons.
    std::vector<ImVec2> top_buttons() {
        ui_.frame(state_);
        return ui_.hoverable_items_along(state_, 8.0f + 24.0f);
    }

    test::TempDir dir_;
    asio::io_context runtime_;
    test::HeadlessUi ui_;
    AppState state_;
};

TEST_F(Frames, StartsWithTheStartupLineThenTheStationFolder) {
    ui_.frame(state_);
    ASSERT_EQ(state_.core().log_lines().size(), 2u);
    EXPECT_EQ(state_.core().log_lines()[0], "Démarrage de Vistamat...");
    EXPECT_TRUE(state_.core().log_lines()[1].ends_with(" - Dossier de la station : " + dir_.path().string()));
    EXPECT_EQ(state_.top_panel().view(), View::Log);
    EXPECT_FALSE(ui_.colours_drawn().contains(ui::SUCCESS_COLOUR));
}

TEST_F(Frames, LogKeepsTheHundredNewestTimeStampedLinesInOrder) {
    for (int i = 0; i < 105; ++i) {
        log("ligne " + std::to_string(i));
        if (i == 50) state_.core().event_sender().send(StreamEvent{StreamEvent::PreviewUpdated{2}});
    }
    ui_.frame(state_);
    ASSERT_EQ(state_.core().log_lines().size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(std::regex_match(state_.core().log_lines()[i],
                                     std::regex(R"(\d\d:\d\d:\d\d - ligne )" + std::to_string(i + 5))))
            << state_.core().log_lines()[i];
    }
    log("ligne 105");
    ui_.frame(state_);
    EXPECT_TRUE(state_.core().log_lines().front().ends_with("ligne 6"));
    EXPECT_TRUE(state_.core().log_lines().back().ends_with("ligne 105"));
}

TEST_F(Frames, PreviewEventRepaintsAtOnceAndAddsNoLine) {
    ui_.frame(state_);
    (void)ui_.context().take_repaint();
    state_.core().event_sender().send(StreamEvent{StreamEvent::PreviewUpdated{3}});
    ui_.frame(state_);
    EXPECT_EQ(state_.core().log_lines().size(), 2u);
    EXPECT_TRUE(state_.core().has_preview(3));
    const auto due = ui_.context().take_repaint();
    ASSERT_TRUE(due.has_value());
    EXPECT_LE(*due, std::chrono::steady_clock::now());
}

TEST(LogColours, MarkersDecideTheColourInOrder) {
    const std::pair<const char*, std::optional<ImU32>> cases[] = {
        {"14:03:27 - FTP1: [SUCCÈS] Connecté", ui::SUCCESS_COLOUR},
        {"14:03:27 - FTP3: [OK] Image envoyée", ui::SUCCESS_COLOUR},
        {"14:03:27 - FTP2: [ERREUR] Échec connexion", ui::ERROR_COLOUR},
        {"[ERREUR] x [OK]", ui::SUCCESS_COLOUR},
        {"14:03:27 - FTP4: [STATUS] OnAir.gif", ui::STATUS_COLOUR},
        {"ERREUR STATUS", ui::ERROR_COLOUR},
        {"[succès] en minuscules", std::nullopt},
        {"SUCCES sans accent", std::nullopt},
        {"[ok] status", std::nullopt},
        {"Démarrage de Vistamat...", std::nullopt},
    };
    for (const auto& [line, colour] : cases) EXPECT_EQ(ui::log_line_colour(line), colour) << line;
}

TEST_F(Frames, LogLinesAreDrawnInTheirColours) {
    log("FTP1: [SUCCÈS] Connecté");
    log("FTP1: [ERREUR] Échec connexion");
    log("FTP1: [STATUS] OnAir.gif");
    ui_.frame(state_);
    const auto colours = ui_.colours_drawn();
    for (const ImU32 colour : {ui::SUCCESS_COLOUR, ui::ERROR_COLOUR, ui::STATUS_COLOUR}) {
        EXPECT_TRUE(colours.contains(colour)) << std::hex << colour;
    }
}

TEST_F(Frames, ViewAndThemeButtonsWorkAndQuitTellsTheStreamsThenShowsTheClosingLabel) {
    const auto buttons = top_buttons();
    ASSERT_EQ(buttons.size(), 5u) << "📜 🖼 ⚙, theme, quit";
    ui_.click(state_, buttons[1]);
    EXPECT_EQ(state_.top_panel().view(), View::Previews);
    ui_.click(state_, buttons[2]);
    EXPECT_EQ(state_.top_panel().view(), View::Settings);
    ui_.click(state_, buttons[0]);
    EXPECT_EQ(state_.top_panel().view(), View::Log);

    const bool dark = ui_.context().dark();
    ui_.click(state_, buttons[3]);
    EXPECT_EQ(ui_.context().dark(), !dark);

    ui_.hover(state_, buttons[4]);
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tooltip != nullptr && tooltip->Active) << "Quitter tooltip";

    log("FTP1: [SUCCÈS] Connecté");
    ui_.click(state_, buttons[4]);
    EXPECT_TRUE(state_.core().closing());
    EXPECT_EQ(state_.core().stop_signal().version(), 1u) << "the streams were told to stop";
    ui_.frame(state_);
    EXPECT_FALSE(ui_.colours_drawn().contains(ui::SUCCESS_COLOUR)) << "only the closing label is left";
}

TEST_F(Frames, OpenConfirmationDisablesTheCentralPanelButNotTheTopPanel) {
    log("FTP1: [SUCCÈS] Connecté");
    const auto buttons = top_buttons();
    ASSERT_EQ(buttons.size(), 5u);
    state_.confirmation().open();
    ui_.frame(state_);
    const auto colours = ui_.colours_drawn();
    EXPECT_FALSE(colours.contains(ui::SUCCESS_COLOUR)) << "faded, so not the full colour";
    ui_.click(state_, buttons[1]);
    EXPECT_EQ(state_.top_panel().view(), View::Previews) << "the top panel stays live";
}

}  // namespace
}  // namespace vistamat

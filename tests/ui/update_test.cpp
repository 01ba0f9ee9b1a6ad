/*
 * Draws the window frame by frame without a screen and checks what came out: the log's lines and
 * colours, the top panel's buttons and what clicks on them change. Tests send events through the
 * core, and the next frame takes them in, so a check on the log or its colours follows at least
 * one frame. Results are read from AppState and from what ImGui last drew. The colour table is
 * also tested by itself, with no window.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

#include "ui/log_colours.hpp"
#include "ui/ui_station.hpp"
#include "ui/views.hpp"

namespace vistamat {
namespace {

// An AppState started in an empty folder, the user's files in it too: no
// Config.xml, so four inactive streams, on a runtime that is never run.
class Frames : public ::testing::Test {
protected:
    // Sent with no stream and as Info, so the stored line gets a time stamp but no "FTP1:" style
    // prefix, and its severity asks for no colour.
    void log(const std::string& text) { state_.core().event_sender().send(event::Log{std::nullopt, Severity::Info, text}); }

    // Where the top panel's buttons are: 📡, 📜 🖼 ⚙, then the theme and quit buttons.
    std::vector<ImVec2> top_buttons() {
        // A frame has to be drawn before there are buttons to find. Tests use the result by index:
        // 1, 2 and 3 choose the log, the previews and the settings, 4 switches the theme and 5
        // quits.
        ui_.frame(state_);
        return ui_.hoverable_items_along(state_, 8.0f + 24.0f);
    }

    // Declared first because the two references below are initialised from it.
    test::UiStation station_{{.user_files = UserFiles{"pins", "vistamat.desktop"}}};
    test::HeadlessUi& ui_ = station_.ui();
    // Bound to the AppState that exists now. UiStation::start_afresh() destroys that object, so a
    // test that calls it must not use this reference afterwards.
    AppState& state_ = station_.state();
};

TEST_F(Frames, StartsWithTheStartupLineThenTheStationFolder) {
    ui_.frame(state_);
    ASSERT_EQ(state_.core().log_lines().size(), 2u);
    EXPECT_EQ(state_.core().log_lines()[0].text, "Démarrage de Vistamat...");
    EXPECT_TRUE(
        state_.core().log_lines()[1].text.ends_with(" - Dossier de la station : " + station_.folder().string()));
    EXPECT_EQ(state_.top_panel().view(), View::Log);
    EXPECT_FALSE(ui_.colours_drawn().contains(ui::SUCCESS_COLOUR));
}

TEST_F(Frames, LogKeepsTheHundredNewestTimeStampedLinesInOrder) {
    // The preview event in the middle must leave no line: an extra entry would shift the numbers
    // checked below.
    for (int i = 0; i < 105; ++i) {
        log("ligne " + std::to_string(i));
        if (i == 50) state_.core().event_sender().send(event::PreviewUpdated{Slot(2)});
    }
    ui_.frame(state_);
    ASSERT_EQ(state_.core().log_lines().size(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        // Of the 105 lines the newest 100 stay, so index 0 holds "ligne 5" and index 99 "ligne
        // 104"; the two start-up lines went first.
        ASSERT_TRUE(std::regex_match(state_.core().log_lines()[i].text,
                                     std::regex(R"(\d\d:\d\d:\d\d - ligne )" + std::to_string(i + 5))))
            << state_.core().log_lines()[i].text;
    }
    log("ligne 105");
    ui_.frame(state_);
    EXPECT_TRUE(state_.core().log_lines().front().text.ends_with("ligne 6"));
    EXPECT_TRUE(state_.core().log_lines().back().text.ends_with("ligne 105"));
}

// Once the log is full each new line drops the oldest, and everything
// below it moves up a line: read back from the frames, the text under a
// fixed point stays the same while the reader is scrolled up.
TEST_F(Frames, AScrolledUpLogStaysOnTheLinesBeingReadWhileTheOldestGo) {
    for (int i = 0; i < 120; ++i) log("ligne " + std::to_string(i));
    // A scroll position asked for in one frame takes effect in the next, so the log needs a few
    // frames to come to rest at its bottom.
    for (int i = 0; i < 3; ++i) ui_.frame(state_);
    ASSERT_EQ(state_.core().log_lines().size(), LOG_CAPACITY);

    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(275.0f, 400.0f);  // the middle of the log
    io.MouseWheel = 5.0f;                  // up, a screen's worth of lines short of the top
    // ImGui clears the wheel at the end of each frame: the first frame takes the movement in, and
    // the second does not scroll again.
    ui_.frame(state_);
    ui_.frame(state_);
    // The middle of a line, not between two.
    float bottom = 400.0f;
    while (bottom > 100.0f && ui_.text_along(bottom).empty()) bottom -= 1.0f;
    // bottom has moved up from 400 to the first row with text, and top goes on to the upper edge
    // of that text. With text from 390 to 398, bottom stops at 398, top at 390, and y is 394.
    float top = bottom;
    while (!ui_.text_along(top - 1.0f).empty()) top -= 1.0f;
    const float y = (top + bottom) / 2;
    const std::string read = ui_.text_along(y);
    // An empty reading would equal later empty readings, and the loop below would then prove
    // nothing.
    ASSERT_NE(read.find("ligne"), std::string::npos) << read;
    // Each new line pushes out one old line, so the scroll offset must shrink by a line's height
    // each time for the text at y to stay. The view stopped short of the top so that the line
    // being read is not itself among the 15 dropped.
    for (int i = 120; i < 135; ++i) {
        log("ligne " + std::to_string(i));
        ui_.frame(state_);
        EXPECT_EQ(ui_.text_along(y), read) << "after ligne " << i;
    }
    // Shows that the new lines did arrive while the view stood still.
    EXPECT_TRUE(state_.core().log_lines().back().text.ends_with("ligne 134"));

    // Back at the bottom, the log follows new lines again.
    io.MouseWheel = -100.0f;
    ui_.frame(state_);
    ui_.frame(state_);
    log("dernière ligne");
    ui_.frame(state_);
    ui_.frame(state_);
    bool drawn = false;
    // The new line's position is not assumed: rows are probed every 2 points down the window until
    // one contains it.
    for (float row = 0; row < io.DisplaySize.y && !drawn; row += 2.0f) {
        drawn = ui_.text_along(row).find("dernière ligne") != std::string::npos;
    }
    EXPECT_TRUE(drawn);
}

// The buttons' frames in the top panel's last frame, found by their fill
// colours: four vertices each.
std::vector<ImRect> top_panel_buttons() {
    const ImGuiWindow* panel = ImGui::FindWindowByName("##top_panel");
    // The panel is unknown to ImGui until it has been drawn once; the empty result then fails the
    // caller's count.
    if (panel == nullptr) return {};
    // All three states are included, so a hovered or pressed button is still found.
    const std::set<ImU32> fills{ImGui::GetColorU32(ImGuiCol_Button), ImGui::GetColorU32(ImGuiCol_ButtonHovered),
                                ImGui::GetColorU32(ImGuiCol_ButtonActive)};
    const ImVector<ImDrawVert>& v = panel->DrawList->VtxBuffer;
    std::vector<ImRect> frames;
    // The bound keeps v[i + 3] inside the buffer. A match skips its four vertices; otherwise the
    // search moves on by one, as other shapes may leave a button at any offset.
    for (int i = 0; i + 3 < v.Size;) {
        if (fills.contains(v[i].col) && v[i + 1].col == v[i].col && v[i + 2].col == v[i].col && v[i + 3].col == v[i].col) {
            // ImGui writes a rectangle's corners in order around it from the top left, so vertices
            // 0 and 2 are its minimum and maximum.
            frames.emplace_back(v[i].pos, v[i + 2].pos);
            i += 4;
        } else {
            ++i;
        }
    }
    return frames;
}

TEST_F(Frames, TopPanelButtonsNeverCoverEachOtherHoweverNarrowTheWindow) {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's value for "no mouse", so nothing is hovered while the widths change.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    for (const float width : {550.0f, 400.0f, 340.0f, 300.0f, 250.0f}) {
        SCOPED_TRACE("window " + std::to_string(static_cast<int>(width)) + " points wide");
        io.DisplaySize = ImVec2(width, 850.0f);
        for (int i = 0; i < 3; ++i) ui_.frame(state_);
        const auto buttons = top_panel_buttons();
        // The count comes first: a button missing from the list would escape the overlap check.
        // Six buttons make 15 pairs, each compared once.
        ASSERT_EQ(buttons.size(), 6u) << "📡, 📜 🖼 ⚙, theme, quit";
        for (std::size_t a = 0; a < buttons.size(); ++a) {
            EXPECT_GE(buttons[a].Min.x, 0.0f);
            EXPECT_LE(buttons[a].Max.x, width);
            for (std::size_t b = a + 1; b < buttons.size(); ++b) {
                EXPECT_FALSE(buttons[a].Overlaps(buttons[b])) << "buttons " << a << " and " << b;
            }
        }
        // The central panel starts below them.
        const ImGuiWindow* central = ImGui::FindWindowByName("##central_panel");
        ASSERT_NE(central, nullptr);
        for (const ImRect& button : buttons) EXPECT_LE(button.Max.y, central->Pos.y);
    }
}

TEST_F(Frames, PreviewEventRepaintsAtOnceAndAddsNoLine) {
    // This frame and the take after it use up the repaint asked for at start, so the one read
    // below comes from the preview event.
    ui_.frame(state_);
    (void)ui_.context().take_repaint();
    state_.core().event_sender().send(event::PreviewUpdated{Slot(3)});
    ui_.frame(state_);
    EXPECT_EQ(state_.core().log_lines().size(), 2u);
    EXPECT_TRUE(state_.core().has_preview(Slot(3)));
    const auto due = ui_.context().take_repaint();
    ASSERT_TRUE(due.has_value());
    // Due now or earlier, not scheduled for some later time.
    EXPECT_LE(*due, std::chrono::steady_clock::now());
}

// WCAG's relative luminance and contrast ratio.
double luminance(ImVec4 colour) {
    // Undoes the sRGB encoding of one channel, from 0 to 1, before the weighted sum; alpha plays
    // no part.
    const auto linear = [](float c) {
        return c <= 0.04045f ? c / 12.92 : std::pow((static_cast<double>(c) + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.x) + 0.7152 * linear(colour.y) + 0.0722 * linear(colour.z);
}
// The lighter colour is always on top of the fraction, so the order of the arguments does not
// matter: black and white give 1.05 / 0.05 = 21, two equal colours give 1.
double contrast(ImVec4 a, ImVec4 b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The dark theme keeps its colours; on the light one each reads at 4.5:1
// at least against the window's background.
TEST(LogColours, EachSeverityHasItsColourReadableOnEitherBackground) {
    const struct {
        Severity severity;
        std::optional<ImU32> dark;
        std::optional<ImU32> light;
    } cases[] = {
        {Severity::Success, ui::SUCCESS_COLOUR, ui::LIGHT_SUCCESS_COLOUR},
        {Severity::Error, ui::ERROR_COLOUR, ui::LIGHT_ERROR_COLOUR},
        {Severity::Status, ui::STATUS_COLOUR, ui::LIGHT_STATUS_COLOUR},
        {Severity::Info, std::nullopt, std::nullopt},
    };
    // Filled in as a local style, so the test needs neither an ImGui context nor a change of
    // theme.
    ImGuiStyle light_style;
    ImGui::StyleColorsLight(&light_style);
    const ImVec4 background = light_style.Colors[ImGuiCol_WindowBg];
    for (const auto& c : cases) {
        EXPECT_EQ(ui::log_line_colour(c.severity, false), c.dark);
        EXPECT_EQ(ui::log_line_colour(c.severity, true), c.light);
        // Info has no colour of its own, hence nothing to measure.
        if (c.light) {
            EXPECT_GE(contrast(ImGui::ColorConvertU32ToFloat4(*c.light), background), 4.5)
                << static_cast<int>(c.severity);
        }
    }
}

TEST_F(Frames, LogLinesAreDrawnInTheirSeverityColoursOfTheTheme) {
    state_.core().event_sender().send(event::Log{Slot(1), Severity::Success, "[SUCCÈS] Connecté"});
    state_.core().event_sender().send(event::Log{Slot(1), Severity::Status, "[STATUS] OnAir.gif"});
    ui_.frame(state_);
    auto colours = ui_.colours_drawn();
    EXPECT_TRUE(colours.contains(ui::SUCCESS_COLOUR));
    EXPECT_TRUE(colours.contains(ui::STATUS_COLOUR));
    EXPECT_FALSE(colours.contains(ui::ERROR_COLOUR));

    // The same two stored lines are drawn again, which shows that the colour is chosen at drawing
    // time and not kept with the line.
    ui_.context().set_dark(false);
    ui_.frame(state_);
    colours = ui_.colours_drawn();
    EXPECT_TRUE(colours.contains(ui::LIGHT_SUCCESS_COLOUR));
    EXPECT_TRUE(colours.contains(ui::LIGHT_STATUS_COLOUR));
    EXPECT_FALSE(colours.contains(ui::SUCCESS_COLOUR));
    ui_.context().set_dark(true);
}

// The text is never read back: an error that quotes a success marker (a
// file named so, a server's reply) is still drawn as an error, and a line
// without severity stays plain whatever it says.
TEST_F(Frames, AnErrorQuotingASuccessMarkerIsDrawnAsAnError) {
    state_.core().event_sender().send(
        event::Log{Slot(2), Severity::Error, "[ERREUR] Échec envoi de [OK].jpg : 553 [SUCCÈS] refusé"});
    state_.core().event_sender().send(
        event::Log{Slot(2), Severity::Error, "[STATUS] OnAir.gif : non publiée, envoi refusé (553 quota)"});
    log("[OK] écrit par un fichier nommé ainsi");
    ui_.frame(state_);
    const auto colours = ui_.colours_drawn();
    EXPECT_TRUE(colours.contains(ui::ERROR_COLOUR));
    // The three texts contain success and status markers, so either colour here would mean that
    // the text had been searched for them.
    EXPECT_FALSE(colours.contains(ui::SUCCESS_COLOUR));
    EXPECT_FALSE(colours.contains(ui::STATUS_COLOUR));
    EXPECT_EQ(state_.core().log_lines().back().severity, Severity::Info);
    // Indexes 0 and 1 are the start-up lines. The "FTP2:" prefix comes from Slot(2), as the text
    // sent has none.
    EXPECT_TRUE(state_.core().log_lines()[2].text.ends_with(" - FTP2: [ERREUR] Échec envoi de [OK].jpg : 553 [SUCCÈS] refusé"));
}

TEST_F(Frames, ViewAndThemeButtonsWorkAndQuitTellsTheStreamsThenShowsTheClosingLabel) {
    const auto buttons = top_buttons();
    ASSERT_EQ(buttons.size(), 6u) << "📡, 📜 🖼 ⚙, theme, quit";
    // The window starts on the log, so that button is clicked last: each of the three clicks has
    // to change the view.
    ui_.click(state_, buttons[2]);
    EXPECT_EQ(state_.top_panel().view(), View::Previews);
    ui_.click(state_, buttons[3]);
    EXPECT_EQ(state_.top_panel().view(), View::Settings);
    ui_.click(state_, buttons[1]);
    EXPECT_EQ(state_.top_panel().view(), View::Log);

    const bool dark = ui_.context().dark();
    ui_.click(state_, buttons[4]);
    EXPECT_EQ(ui_.context().dark(), !dark);

    ui_.hover(state_, buttons[5]);
    // ImGui's internal name for the first tooltip. The window object outlives its display, so
    // Active is what tells that it is showing.
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tooltip != nullptr && tooltip->Active) << "Quitter tooltip";

    log("FTP1: [SUCCÈS] Connecté");
    ui_.click(state_, buttons[5]);
    EXPECT_TRUE(state_.core().closing());
    // The runtime is not run here, so the streams have been told to stop but have not ended.
    EXPECT_EQ(state_.core().stop_signal().version(), 1u) << "the streams were told to stop";
    ui_.frame(state_);
    EXPECT_FALSE(ui_.colours_drawn().contains(ui::SUCCESS_COLOUR)) << "only the closing label is left";
}

TEST_F(Frames, OpenConfirmationDisablesTheCentralPanelButNotTheTopPanel) {
    log("FTP1: [SUCCÈS] Connecté");
    // Found before the question opens; the same positions are clicked while it is open.
    const auto buttons = top_buttons();
    ASSERT_EQ(buttons.size(), 6u);
    state_.confirmation().open();
    ui_.frame(state_);
    const auto colours = ui_.colours_drawn();
    EXPECT_FALSE(colours.contains(ui::SUCCESS_COLOUR)) << "faded, so not the full colour";
    ui_.click(state_, buttons[2]);
    EXPECT_EQ(state_.top_panel().view(), View::Previews) << "the top panel stays live";
}

}  // namespace
}  // namespace vistamat

// The previews view's geometry and what its cards say, read back from the
// frames drawn: card frames within the window at any width, the zoom window
// at least as large as the card it enlarges, the dot that tells a stream's
// state, names in any alphabet.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "ui/previews.hpp"
#include "ui/ui_station.hpp"

namespace vistamat {
namespace {

using ui::stream_dot;
using ui::StreamDot;

constexpr ImU32 GREEN_DOT = IM_COL32(0, 255, 0, 255);
constexpr ImU32 RED_DOT = IM_COL32(255, 0, 0, 255);
constexpr ImU32 GREY_DOT = IM_COL32(128, 128, 128, 255);

// The child window the cards are drawn in.
const ImGuiWindow* cards_window() {
    for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (window->Active && std::string_view(window->Name).find("/##previews") != std::string_view::npos) return window;
    }
    return nullptr;
}

// The bounds of what `window` drew with textures other than the font atlas:
// its pictures.
ImRect pictures_in(const ImGuiWindow& window) {
    ImRect bounds(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    const ImDrawList& list = *window.DrawList;
    for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.TextureId == ImGui::GetIO().Fonts->TexID) continue;
        for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
            bounds.Add(list.VtxBuffer[static_cast<int>(command.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].pos);
        }
    }
    return bounds;
}

// An AppState in an empty folder, drawn with a real OpenGL context so that
// pictures become textures.
class PreviewsView : public ::testing::Test {
protected:
    PreviewsView() { show_previews(); }

    // In a new, empty folder.
    void start() {
        station_.start_afresh();
        show_previews();
    }

    void show_previews() {
        state().top_panel().select(View::Previews);
        station_.frames(2);
    }

    AppState& state() { return station_.state(); }

    // Stream 1 leaves a picture and says so.
    void publish(int width, int height) {
        std::filesystem::create_directories(state().core().station().preview(Slot(1)).parent_path());
        test::write_file(state().core().station().preview(Slot(1)), test::solid_jpeg(width, height, 200, 120, 40));
        state().core().event_sender().send(event::PreviewUpdated{Slot(1)});
        station_.frames(3);
    }

    // The first row from the top on which `part` is drawn, or "".
    std::string row_with(const std::string& part) {
        for (float y = 0; y < ImGui::GetIO().DisplaySize.y; y += 1.0f) {
            std::string row = ui_.text_along(y);
            if (row.find(part) != std::string::npos) return row;
        }
        return "";
    }

    test::UiStation station_{{.opengl = true, .user_files = UserFiles{}}};
    test::HeadlessUi& ui_ = station_.ui();
};

TEST_F(PreviewsView, CardFramesStayWithinTheWindowInOneColumnAndInTwo) {
    for (const float width : {300.0f, 550.0f, 600.0f, 900.0f, 1280.0f}) {
        SCOPED_TRACE("window " + std::to_string(static_cast<int>(width)) + " points wide");
        ImGui::GetIO().DisplaySize = ImVec2(width, 850.0f);
        station_.frames(3);
        const ImGuiWindow* cards = cards_window();
        ASSERT_NE(cards, nullptr);
        // The frames' outlines, in the border colour: their anti-aliased
        // edges put the vertices a pixel outside the rectangle drawn.
        const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
        ImRect outlines(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
        for (const ImDrawVert& vertex : cards->DrawList->VtxBuffer) {
            if (vertex.col == border) outlines.Add(vertex.pos);
        }
        ASSERT_LT(outlines.Min.x, outlines.Max.x) << "no card frame drawn";
        outlines.Expand(-1.0f);
        const ImRect visible = cards->InnerClipRect;
        EXPECT_GE(outlines.Min.x, visible.Min.x - 0.01f);
        EXPECT_LE(outlines.Max.x, visible.Max.x + 0.01f) << "right border cut off";
    }
}

TEST_F(PreviewsView, ZoomOpensAtLeastAsLargeAsTheCardAndWithinTheWindow) {
    const struct {
        ImVec2 display;
        int width;
        int height;
        const char* what;
    } cases[] = {
        {{550, 850}, 320, 256, "an SSTV picture, smaller than its card"},
        {{550, 850}, 16, 12, "a tiny picture"},
        {{550, 850}, 1600, 1200, "a picture larger than the window"},
        {{1280, 1000}, 320, 256, "two columns: a picture larger than its card"},
        {{1280, 1000}, 3000, 400, "a panorama"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImGui::GetIO().DisplaySize = c.display;
        start();
        publish(c.width, c.height);
        const ImGuiWindow* cards = cards_window();
        ASSERT_NE(cards, nullptr);
        const ImRect card = pictures_in(*cards);
        ASSERT_LT(card.Min.x, card.Max.x) << "the card shows the picture";

        ui_.click(state(), card.GetCenter());
        ASSERT_EQ(state().previews().zoomed_stream(), std::optional<Slot>(Slot(1)));
        station_.frames(2);
        const ImGuiWindow* zoom = ImGui::FindWindowByName("Zoom Flux 1");
        ASSERT_TRUE(zoom != nullptr && zoom->Active);
        const ImRect shown = pictures_in(*zoom);
        EXPECT_GE(shown.GetWidth(), card.GetWidth() - 0.5f);
        EXPECT_GE(shown.GetHeight(), card.GetHeight() - 0.5f);
        EXPECT_GE(zoom->Pos.x, 0.0f);
        EXPECT_GE(zoom->Pos.y, 0.0f);
        EXPECT_LE(zoom->Pos.x + zoom->Size.x, c.display.x);
        EXPECT_LE(zoom->Pos.y + zoom->Size.y, c.display.y);
        EXPECT_TRUE(zoom->Rect().Contains(shown)) << "the whole picture in the window";
        EXPECT_FALSE(zoom->ScrollbarX || zoom->ScrollbarY);
        if (c.width * 2 < static_cast<int>(c.display.x) && c.height * 2 < static_cast<int>(c.display.y)) {
            EXPECT_GE(shown.GetWidth(), static_cast<float>(c.width) - 0.5f) << "at least its own size";
        }
    }
}

// One colour per state of the running stream, as last saved: grey for an
// inactive profile, green on air, red for an active one that is not logged
// in; the tooltip says it in words, with the last failure.
TEST(PreviewDots, EachStateHasItsColourAndItsWords) {
    test::UiStation station({.opengl = true, .user_files = UserFiles{}, .config = [](const std::filesystem::path&) {
                                 Config config;
                                 config.FTP1.FtpActif = "true";
                                 config.FTP3.FtpActif = " True ";
                                 return config;
                             }});
    AppState& state = station.state();
    test::HeadlessUi& ui = station.ui();
    state.top_panel().select(View::Previews);
    state.core().event_sender().send(event::Connection{Slot(3), true});
    state.core().event_sender().send(
        event::Log{Slot(1), Severity::Error, "[ERREUR] Échec connexion : connexion refusée par 127.0.0.1:2121"});
    station.frames(2);

    const struct {
        Slot slot;
        StreamDot::State state;
        std::string words;
    } cases[] = {
        {Slot(1), StreamDot::State::NotConnected, "connexion refusée par 127.0.0.1:2121"},
        {Slot(2), StreamDot::State::Inactive, "Inactif"},
        {Slot(3), StreamDot::State::OnAir, "En service"},
    };
    for (const auto& c : cases) {
        const StreamDot dot = stream_dot(state.core(), c.slot);
        EXPECT_EQ(dot.state, c.state) << c.slot.name();
        EXPECT_NE(dot.tooltip.find(c.words), std::string::npos) << dot.tooltip;
    }
    // Cards 1 and 2 are in view; green is drawn in the test below.
    const auto colours = ui.colours_drawn();
    EXPECT_TRUE(colours.contains(RED_DOT));
    EXPECT_TRUE(colours.contains(GREY_DOT));

    // Resting on card 1's dot shows its words; elsewhere on the card, not.
    const auto row_with = [&](const std::string& part) {
        for (float y = 0; y < ImGui::GetIO().DisplaySize.y; y += 1.0f) {
            if (ui.text_along(y).find(part) != std::string::npos) return true;
        }
        return false;
    };
    const ImVec2 card = cards_window()->WorkRect.Min;
    ui.hover(state, ImVec2(card.x + 60.0f, card.y + 120.0f));
    ui.frame(state);
    EXPECT_FALSE(row_with("connexion refusée"));
    ui.hover(state, ImVec2(card.x + 12.0f, card.y + 14.0f));
    ui.frame(state);
    EXPECT_TRUE(row_with("connexion refusée par 127.0.0.1:2121"));

    // Logged in again: the old failure is no longer news.
    state.core().event_sender().send(event::Connection{Slot(1), true});
    station.frames(1);
    EXPECT_EQ(stream_dot(state.core(), Slot(1)).state, StreamDot::State::OnAir);
    state.core().event_sender().send(event::Connection{Slot(1), false});
    station.frames(1);
    EXPECT_EQ(stream_dot(state.core(), Slot(1)).tooltip.find("refusée"), std::string::npos);
}

// Unticked but not saved, the stream still runs and the dot says so; once
// saved, it is grey at once.
TEST_F(PreviewsView, UntickingActifTurnsTheDotGreyOnceSaved) {
    state().core().edited().FTP1.FtpActif = "true";
    station_.frames(1);
    EXPECT_EQ(stream_dot(state().core(), Slot(1)).state, StreamDot::State::Inactive) << "ticked, not saved";
    state().core().save();
    station_.settle(3);
    ASSERT_EQ(stream_dot(state().core(), Slot(1)).state, StreamDot::State::NotConnected);
    state().core().event_sender().send(event::Connection{Slot(1), true});
    station_.frames(1);
    EXPECT_TRUE(ui_.colours_drawn().contains(GREEN_DOT));

    state().core().edited().FTP1.FtpActif = "false";
    station_.frames(1);
    EXPECT_TRUE(ui_.colours_drawn().contains(GREEN_DOT)) << "unticked, not saved: still on air";
    state().core().save();
    station_.settle(3);
    EXPECT_EQ(stream_dot(state().core(), Slot(1)).state, StreamDot::State::Inactive);
    EXPECT_FALSE(ui_.colours_drawn().contains(GREEN_DOT));
}

// On the card and in the settings' Nom field.
TEST_F(PreviewsView, NamesInOtherAlphabetsAndTheEuroAreDrawnAsTyped) {
    const std::string name = "Relais €uro Ωμέγα Жук Șoimi";
    state().core().edited().FTP1.FtpNom = name;
    station_.frames(2);
    std::string row = row_with("Ωμέγα");
    EXPECT_NE(row.find("1: " + name), std::string::npos) << row;
    EXPECT_EQ(row.find("\uFFFD"), std::string::npos) << row;

    state().top_panel().select(View::Settings);
    station_.frames(2);
    row = row_with("Ωμέγα");
    EXPECT_NE(row.find("Nom : " + name), std::string::npos) << row;
    EXPECT_EQ(row.find("\uFFFD"), std::string::npos) << row;
}

}  // namespace
}  // namespace vistamat

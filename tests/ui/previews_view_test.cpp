// The previews view's geometry and what its cards say, read back from the
// frames drawn: card frames within the window at any width, the four in
// view on a large screen, the zoom window enlarging the picture within the
// main window, the dot that tells a stream's state, names in any alphabet.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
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

// Each picture `window` drew, by its texture.
std::map<ImTextureID, ImRect> each_picture_in(const ImGuiWindow& window) {
    std::map<ImTextureID, ImRect> pictures;
    const ImDrawList& list = *window.DrawList;
    for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.TextureId == ImGui::GetIO().Fonts->TexID || command.ElemCount == 0) continue;
        auto [found, added] = pictures.try_emplace(command.TextureId, ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
        for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
            found->second.Add(list.VtxBuffer[static_cast<int>(command.VtxOffset + list.IdxBuffer[static_cast<int>(i)])].pos);
        }
    }
    return pictures;
}

// The outlines `window` drew in the border colour: the cards' frames. Their
// anti-aliased edges put the vertices a pixel outside the rectangle drawn.
ImRect outlines_in(const ImGuiWindow& window) {
    const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
    ImRect outlines(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
    for (const ImDrawVert& vertex : window.DrawList->VtxBuffer) {
        if (vertex.col == border) outlines.Add(vertex.pos);
    }
    if (outlines.Min.x < outlines.Max.x) outlines.Expand(-1.0f);
    return outlines;
}

// Where `window` drew the word `word` (letters of the body face, no
// spaces), from its glyphs' quads in the atlas, one after the other: from
// the top left of its first letter to the bottom right of its last.
std::optional<ImRect> word_in(const ImGuiWindow& window, const std::string& word) {
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    const ImDrawList& list = *window.DrawList;
    const auto glyph_at = [&](int v, char c) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        if (glyph == nullptr || v + 2 >= list.VtxBuffer.Size) return false;
        const ImDrawVert& top_left = list.VtxBuffer[v];
        const ImDrawVert& bottom_right = list.VtxBuffer[v + 2];
        return top_left.uv.x == glyph->U0 && top_left.uv.y == glyph->V0 && bottom_right.uv.x == glyph->U1 &&
               bottom_right.uv.y == glyph->V1;
    };
    for (int v = 0; v < list.VtxBuffer.Size; ++v) {
        bool found = !word.empty();
        for (std::size_t i = 0; i < word.size() && found; ++i) found = glyph_at(v + 4 * static_cast<int>(i), word[i]);
        if (found) {
            return ImRect(list.VtxBuffer[v].pos, list.VtxBuffer[v + 4 * static_cast<int>(word.size() - 1) + 2].pos);
        }
    }
    return std::nullopt;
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

    // The stream leaves a picture and says so.
    void publish(int width, int height, Slot slot = Slot(1)) {
        std::filesystem::create_directories(state().core().station().preview(slot).parent_path());
        test::write_file(state().core().station().preview(slot), test::solid_jpeg(width, height, 200, 120, 40));
        state().core().event_sender().send(event::PreviewUpdated{slot});
        station_.frames(3);
    }

    // The frame of the card under `point`: where the pointer hovers it,
    // swept across and down through the point.
    ImRect frame_under(ImVec2 point) {
        ImRect frame(point, point);
        for (const auto& span : ui_.hoverable_spans_along(state(), point.y)) {
            if (span.from.x <= point.x && point.x < span.to.x) frame.Add(ImRect(span.from, span.to));
        }
        for (const auto& span : ui_.hoverable_spans_down(state(), point.x)) {
            if (span.from.y <= point.y && point.y < span.to.y) frame.Add(ImRect(span.from, span.to));
        }
        return frame;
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
        const ImRect outlines = outlines_in(*cards);
        ASSERT_LT(outlines.Min.x, outlines.Max.x) << "no card frame drawn";
        const ImRect visible = cards->InnerClipRect;
        EXPECT_GE(outlines.Min.x, visible.Min.x - 0.01f);
        EXPECT_LE(outlines.Max.x, visible.Max.x + 0.01f) << "right border cut off";
    }
}

// Every stream with a picture of its own, so that each card's picture is
// told apart by its texture: the columns, whether the view has to scroll,
// and on a screen that holds them the four cards in view, frames and all.
TEST_F(PreviewsView, AsManyColumnsAsFitAndAllFourInViewOnALargeScreen) {
    const struct {
        ImVec2 display;
        int columns;
        bool scrolls;
    } cases[] = {
        {{550, 850}, 1, true},    // as the window first opens
        {{1280, 720}, 2, true},   // four cards in view would be too small
        {{1920, 1080}, 2, false},
        {{3840, 2160}, 2, false},
        {{3840, 600}, 4, false},  // a row of four gives the larger pictures
    };
    for (const Slot slot : ALL_SLOTS) {
        state().core().edited().profile(slot).FtpNom = "Relais " + std::to_string(slot.number());
        publish(320, 240, slot);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.display.x)) + "×" + std::to_string(static_cast<int>(c.display.y)));
        ImGui::GetIO().DisplaySize = c.display;
        station_.frames(3);
        const ImGuiWindow* cards = cards_window();
        ASSERT_NE(cards, nullptr);
        const auto pictures = each_picture_in(*cards);
        ASSERT_EQ(pictures.size(), 4u);
        std::set<int> lefts;
        for (const auto& [texture, picture] : pictures) {
            lefts.insert(static_cast<int>(std::lround(picture.Min.x)));
            EXPECT_NEAR(picture.GetWidth() * 3, picture.GetHeight() * 4, 6.0f) << "4:3, as the pictures are";
            if (c.columns > 1) {
                EXPECT_GE(picture.GetWidth(), ui::MIN_CARD_WIDTH - 0.5f);
            }
        }
        EXPECT_EQ(static_cast<int>(lefts.size()), c.columns);
        EXPECT_EQ(cards->ScrollbarY, c.scrolls);
        if (c.scrolls) continue;
        const ImRect visible = cards->InnerClipRect;
        for (const auto& [texture, picture] : pictures) {
            EXPECT_TRUE(visible.Contains(picture)) << "a picture out of view";
        }
        const ImRect outlines = outlines_in(*cards);
        EXPECT_TRUE(visible.Contains(outlines)) << "a frame out of view";
        for (const Slot slot : ALL_SLOTS) {
            EXPECT_NE(row_with(std::to_string(slot.number()) + ": Relais " + std::to_string(slot.number())), "")
                << "the title of card " << slot.number();
        }
    }
}

// The zoom window opens centred within 90 % of the main window, the picture
// enlarged to fill it one way, its aspect kept, on an opaque background;
// without a picture, "Vide" in the middle.
TEST_F(PreviewsView, ZoomEnlargesThePictureWithinNineTenthsOfTheWindow) {
    const struct {
        ImVec2 display;
        int width;  // 0: no picture
        int height;
        bool beyond_the_card;  // false where 90 % of the window is narrower than the card
        const char* what;
    } cases[] = {
        {{550, 850}, 320, 240, false, "an SSTV picture"},
        {{550, 850}, 16, 12, false, "a tiny picture"},
        {{550, 850}, 1600, 1200, false, "a picture larger than the window"},
        {{550, 850}, 0, 0, false, "no picture"},
        {{1920, 1080}, 320, 240, true, "an SSTV picture on a large screen"},
        {{1920, 1080}, 2400, 1800, true, "a picture larger than the screen"},
        {{1920, 1080}, 300, 800, true, "a portrait"},
        {{1920, 1080}, 0, 0, true, "no picture on a large screen"},
        {{1280, 1000}, 3000, 400, true, "a panorama"},
    };
    const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg) & ~IM_COL32_A_MASK;
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImGui::GetIO().DisplaySize = c.display;
        start();
        if (c.width > 0) publish(c.width, c.height);
        const ImGuiWindow* cards = cards_window();
        ASSERT_NE(cards, nullptr);
        // The first card's picture, or its "Vide" and the frame around it.
        std::optional<ImRect> card = pictures_in(*cards);
        if (c.width == 0) {
            const auto vide = word_in(*cards, "Vide");
            ASSERT_TRUE(vide.has_value());
            card = frame_under(vide->GetCenter());
        }
        ASSERT_LT(card->Min.x, card->Max.x) << "the card is drawn";

        ui_.click(state(), card->GetCenter());
        ASSERT_EQ(state().previews().zoomed_stream(), std::optional<Slot>(Slot(1)));
        station_.frames(2);
        const ImGuiWindow* zoom = ImGui::FindWindowByName("Zoom Flux 1");
        ASSERT_TRUE(zoom != nullptr && zoom->Active);
        EXPECT_LE(zoom->Size.x, 0.9f * c.display.x + 0.01f);
        EXPECT_LE(zoom->Size.y, 0.9f * c.display.y + 0.01f);
        // As large as that allows one way or the other.
        EXPECT_TRUE(std::abs(zoom->Size.x - 0.9f * c.display.x) < 2.0f ||
                    std::abs(zoom->Size.y - 0.9f * c.display.y) < 2.0f)
            << zoom->Size.x << " × " << zoom->Size.y;
        EXPECT_NEAR(zoom->Pos.x + zoom->Size.x / 2, c.display.x / 2, 1.0f) << "centred";
        EXPECT_NEAR(zoom->Pos.y + zoom->Size.y / 2, c.display.y / 2, 1.0f);
        EXPECT_FALSE(zoom->ScrollbarX || zoom->ScrollbarY);

        // Nothing behind shows through: the background is opaque (its
        // anti-aliased fringe aside).
        std::set<unsigned> alphas;
        for (const ImDrawVert& vertex : zoom->DrawList->VtxBuffer) {
            if ((vertex.col & ~IM_COL32_A_MASK) == background) alphas.insert(vertex.col >> IM_COL32_A_SHIFT);
        }
        EXPECT_TRUE(alphas.contains(255u)) << "no background drawn";
        alphas.erase(0u);
        EXPECT_EQ(alphas, std::set<unsigned>{255u});

        // The picture area: the window's content above "Fermer" and the
        // spacing over it.
        float fermer = 0;
        while (fermer < c.display.y && ui_.text_along(fermer).find("Fermer") == std::string::npos) fermer += 1.0f;
        ASSERT_LT(fermer, c.display.y) << "no Fermer";
        const ImRect content = zoom->ContentRegionRect;
        const ImRect area(content.Min, ImVec2(content.Max.x, fermer - style.FramePadding.y - style.ItemSpacing.y));
        if (c.width == 0) {
            if (c.beyond_the_card) {
                EXPECT_GT(area.GetWidth(), card->GetWidth());
                EXPECT_GT(area.GetHeight(), card->GetHeight());
            }
            EXPECT_EQ(pictures_in(*zoom).Min.x, FLT_MAX) << "no picture drawn";
            const auto vide = word_in(*zoom, "Vide");
            ASSERT_TRUE(vide.has_value()) << "no Vide in the zoom window";
            EXPECT_NEAR(vide->GetCenter().x, area.GetCenter().x, 2.0f);
            EXPECT_NEAR(vide->GetCenter().y, area.GetCenter().y, ImGui::GetFontSize() / 2);
            continue;
        }
        ImRect shown = pictures_in(*zoom);
        ASSERT_LT(shown.Min.x, shown.Max.x) << "the zoom shows the picture";
        shown.Expand(-0.5f);  // the rounded corners' anti-aliased fringe
        const float width = static_cast<float>(c.width);
        const float height = static_cast<float>(c.height);
        EXPECT_NEAR(shown.GetWidth() * height, shown.GetHeight() * width, 2 * std::max(width, height)) << "aspect kept";
        // Fitted: within its area, centred in it, touching its edges one way.
        ImRect room = area;
        room.Expand(0.01f);
        EXPECT_TRUE(room.Contains(shown)) << "the whole picture in its area";
        EXPECT_NEAR(shown.GetCenter().x, area.GetCenter().x, 1.0f);
        EXPECT_NEAR(shown.GetCenter().y, area.GetCenter().y, 1.0f);
        EXPECT_TRUE(std::abs(shown.GetWidth() - area.GetWidth()) < 2.0f ||
                    std::abs(shown.GetHeight() - area.GetHeight()) < 2.0f)
            << shown.GetWidth() << " × " << shown.GetHeight() << " in " << area.GetWidth() << " × " << area.GetHeight();
        if (width < area.GetWidth() && height < area.GetHeight()) {
            EXPECT_GT(shown.GetWidth(), width) << "enlarged beyond its own size";
        }
        if (c.beyond_the_card) {
            EXPECT_GT(shown.GetWidth(), card->GetWidth());
            EXPECT_GT(shown.GetHeight(), card->GetHeight());
        }
    }
}

// Dragged by its corner, the zoom window takes the size given, and the
// picture, fitted anew, follows it.
TEST_F(PreviewsView, TheZoomWindowResizesAndThePictureFollows) {
    ImGui::GetIO().DisplaySize = ImVec2(1920, 1080);
    start();
    publish(320, 240);
    ui_.click(state(), pictures_in(*cards_window()).GetCenter());
    station_.frames(2);
    const ImGuiWindow* zoom = ImGui::FindWindowByName("Zoom Flux 1");
    ASSERT_TRUE(zoom != nullptr && zoom->Active);
    const ImVec2 opened = zoom->Size;
    const ImRect before = pictures_in(*zoom);

    // The resize grip, in the bottom right corner.
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 corner(zoom->Pos.x + zoom->Size.x - 3.0f, zoom->Pos.y + zoom->Size.y - 3.0f);
    ui_.hover(state(), corner);
    io.MouseDown[0] = true;
    station_.frames(1);
    for (int step = 1; step <= 4; ++step) {
        io.MousePos = ImVec2(corner.x - 150.0f * static_cast<float>(step), corner.y - 50.0f * static_cast<float>(step));
        station_.frames(1);
    }
    io.MouseDown[0] = false;
    station_.frames(2);

    EXPECT_NEAR(zoom->Size.x, opened.x - 600.0f, 1.0f);
    EXPECT_NEAR(zoom->Size.y, opened.y - 200.0f, 1.0f);
    const ImRect after = pictures_in(*zoom);
    EXPECT_TRUE(zoom->Rect().Contains(after));
    EXPECT_LT(after.GetWidth(), before.GetWidth() - 100.0f) << "the picture shrank with the window";
    EXPECT_NEAR(after.GetWidth() * 3, after.GetHeight() * 4, 6.0f);
    // Narrowed more than lowered: the width now holds it, to the edges.
    EXPECT_NEAR(after.GetWidth(), zoom->ContentRegionRect.GetWidth(), 2.0f);
    EXPECT_FALSE(zoom->ScrollbarX || zoom->ScrollbarY);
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

#pragma once

#include <imgui.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/application.hpp"
#include "config/slot.hpp"
#include "toolkit/window.hpp"

namespace vistamat::ui {

// "file://" followed by the preview file's absolute path, the image
// cache's key for it.
std::string preview_uri(const std::filesystem::path& preview_file);

// The dot of a card: one colour per state, and a tooltip saying it in
// words. It tells what runs, as last saved, whatever the unsaved "Actif"
// box says.
struct StreamDot {
    enum class State {
        Inactive,      // grey: the profile is not active
        OnAir,         // green: active, logged in to its server
        NotConnected,  // red: active, not logged in (connecting, or failing)
    };
    State state = State::Inactive;
    std::string tooltip;
};
StreamDot stream_dot(const Application& core, Slot slot);

// One card of the previews view, built afresh every frame: the name as
// edited, so that edits show before they are saved.
struct PreviewItem {
    Slot slot;
    std::string name;
    StreamDot dot;
    std::string uri;  // empty while the stream has left no picture
};

// The picture at `uri` fitted in `box` and centred in it, or "Vide" centred
// in it while the stream has left none (`uri` empty). Takes the whole box in
// the layout either way.
void draw_preview(toolkit::Context& context, const std::string& uri, ImVec2 box);

struct CardLayout {
    int columns = 1;
    float width = 0;   // W: the picture area
    float height = 0;  // H = 0.75 W
};

// The narrowest picture area a column is added for, or the height shrinks
// a card to: what a lone column has in the window's first width of 550
// points. Neither a wide nor a tall window then shows the pictures smaller
// than a new one does.
inline constexpr float MIN_CARD_WIDTH = 538.0f;

// The columns and the picture area, in points, of the four cards in the
// room given. Each card is as large as its column allows and small enough
// for the four to fit in the height without scrolling, but no narrower
// than MIN_CARD_WIDTH for the height's sake: a window too small for the
// four scrolls. A column is added only for cards at least MIN_CARD_WIDTH
// wide; a lone column takes whatever width there is. Of the counts of
// columns that qualify, the one that gives the largest pictures, and at
// equal size the one with fewer rows to scroll through.
CardLayout card_layout(float available_width, float available_height);

// The room the four cards take in points, frames and gaps included.
struct CardsExtent {
    float width = 0;
    float height = 0;
};
CardsExtent cards_extent(const CardLayout& layout);

}  // namespace vistamat::ui

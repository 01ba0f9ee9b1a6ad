#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/application.hpp"
#include "config/slot.hpp"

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

struct CardLayout {
    int columns = 1;
    float width = 0;   // W: the picture area
    float height = 0;  // H = 0.75 W
};

// Two columns above 600 points of available width, one at or below; a
// card's frame (the picture area and its margins) as wide as its column.
CardLayout card_layout(float available_width);

}  // namespace vistamat::ui

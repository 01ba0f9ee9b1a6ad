#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "config/slot.hpp"

namespace vistamat::ui {

// "file://" followed by the preview file's absolute path, the image
// cache's key for it.
std::string preview_uri(const std::filesystem::path& preview_file);

// One card of the previews view, built afresh every frame: the name as
// edited, so that edits show before they are saved, and the dot as the
// running stream is, whatever the unsaved "Actif" box says.
struct PreviewItem {
    Slot slot;
    std::string name;
    bool connected = false;  // the running stream is logged in to its server
    std::string uri;         // empty while the stream has left no picture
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

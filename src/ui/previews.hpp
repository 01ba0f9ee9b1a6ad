#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vistamat::ui {

// "file://" followed by the preview file's absolute path, the image
// cache's key for it.
std::string preview_uri(const std::filesystem::path& preview_file);

// One card of the previews view, built afresh every frame from the live
// configuration so edits show before they are saved.
struct PreviewItem {
    std::size_t number = 0;
    std::string name;
    bool active = false;
    std::string uri;  // empty while the stream has left no picture
};

struct CardLayout {
    int columns = 1;
    float width = 0;   // W: the picture area
    float height = 0;  // H = 0.75 W
};

// Two columns above 600 points of available width, one at or below.
CardLayout card_layout(float available_width);

}  // namespace vistamat::ui

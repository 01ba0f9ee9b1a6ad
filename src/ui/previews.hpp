#pragma once

#include <cstddef>
#include <string>

namespace vistamat::ui {

// One card of the previews view, built afresh every frame from the live
// configuration so edits show before they are saved.
struct PreviewItem {
    std::size_t number = 0;
    std::string name;
    bool active = false;
    std::string uri;
};

struct CardLayout {
    int columns = 1;
    float width = 0;   // W: the picture area
    float height = 0;  // H = 0.75 W
};

// Two columns above 600 points of available width, one at or below.
CardLayout card_layout(float available_width);

}  // namespace vistamat::ui

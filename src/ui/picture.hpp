#pragma once

#include <imgui.h>

#include <string>

#include "toolkit/window.hpp"

namespace vistamat::ui {

// The largest size of `picture` that fits in `box` with its aspect kept.
ImVec2 fit_inside(ImVec2 picture, ImVec2 box);

// Draws the picture at `uri` fitted inside `box` (centred in it), corners
// rounded; a picture that cannot be loaded shows as an empty outlined box.
// Takes the whole box in the layout either way.
void draw_picture(toolkit::Context& context, const std::string& uri, ImVec2 box);

}  // namespace vistamat::ui

#pragma once

// Fonts for the window: DejaVu Sans for text at two sizes, and the user
// interface's emoji drawn in colour from Noto Color Emoji. Dear ImGui as
// Debian builds it keeps 16-bit code points and cannot size a bitmap-only
// colour face, so each emoji is rasterised here into the font atlas under a
// private-use code point, and texts are mapped onto those code points when
// they are handed to ImGui.
//
// On Windows the text face is the DejaVuSans.ttf that ships beside the
// program, or the system's Segoe UI without it, and the emoji come from the
// executable's resources, rasterised from the same colour font at build
// time.

#include <imgui.h>

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat::toolkit {

struct Fonts {
    ImFont* body = nullptr;   // the default font
    ImFont* large = nullptr;  // 32 points, for the top panel's buttons: Latin and symbols only
};

// Adds both fonts, with the colour emoji merged into each, to `atlas` and
// builds it, so that GetTexDataAsRGBA32 gives the finished texture. Sizes are
// in pixels (logical points already multiplied by the content scale). Fails,
// naming where it looked, when there is no text face (DejaVu Sans through
// fontconfig; on Windows, DejaVu Sans beside the program or Segoe UI);
// nothing is added to the atlas then. Missing emoji only leave those glyphs
// out.
Result<Fonts> load_fonts(ImFontAtlas& atlas, float body_pixels, float large_pixels);

// `text` with every emoji that the atlas carries replaced by its private-use
// code point (and U+FE0F dropped); other characters unchanged.
std::string with_emoji_glyphs(std::string_view text);

}  // namespace vistamat::toolkit

#pragma once

// How the system's own fonts are found for fonts.cpp, which builds the
// atlas from them: through fontconfig, with the colour emoji rasterised by
// FreeType (fonts_posix.cpp), or beside the program and in the Windows
// fonts folder (fonts_windows.cpp). Only the toolkit's font files include
// this.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vistamat::toolkit::system_fonts {

// The interface's emoji. The position in this list fixes each one's
// private-use code point. ⚙ and ☀ are here although DejaVu Sans has them,
// so that they too come in colour.
inline constexpr std::array<char32_t, 11> kEmoji{
    U'\U0001F4E1', U'\U0001F4DC', U'\U0001F5BC', U'\u2699', U'\u274C',
    U'\u2600',     U'\U0001F319', U'\U0001F4BE', U'\u2705', U'\U0001F50C', U'\U0001F4C1',
};

// Premultiplied BGRA, side × side; side 0 when the system has no colour
// drawing of that emoji.
struct EmojiSquare {
    int side = 0;
    std::vector<std::uint8_t> bgra;
};
using EmojiSquares = std::array<EmojiSquare, kEmoji.size()>;

// A font file read whole: the atlas is handed bytes rather than a file
// name, since ImGui asserts on a file it cannot open.
struct TextFace {
    std::string family;  // names the atlas's fonts
    std::string bytes;
    int index = 0;       // the face within a collection
};

struct Faces {
    TextFace text;
    EmojiSquares emoji{};
};

// The text face, and whichever emoji the system can draw in colour. Fails,
// saying what is missing, when there is no text face; missing emoji only
// leave those squares empty.
Result<Faces> find();

}  // namespace vistamat::toolkit::system_fonts

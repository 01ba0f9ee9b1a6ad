#pragma once

// Text broken into lines where a reader expects it: at spaces, and inside a
// fingerprint ("AB:CD:…") between its pairs. Never inside an address
// ("127.0.0.1:2121"), a file name or a number, which Dear ImGui's own
// wrapping cuts after any dot or comma, and a word longer than the line
// mid-character. A no-break space (U+00A0) joins two words for good.

#include <functional>
#include <string_view>
#include <vector>

namespace vistamat::ui {

// The lines of `text` no wider than `width` as `measure` gives widths,
// each without the spaces it was broken at; a '\n' always breaks. A word
// that alone is wider than `width` is cut where it must, at a character.
std::vector<std::string_view> wrap_lines(std::string_view text, float width,
                                         const std::function<float(std::string_view)>& measure);

// Draws `text` so wrapped at `width`, or at the width left in the current
// window when none is given (a tooltip, which grows to its text, needs one).
void wrapped_text(std::string_view text, float width = 0.0f);

}  // namespace vistamat::ui

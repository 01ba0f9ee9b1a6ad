#pragma once

// A GIF reader for the tests, written separately from the writer and from its
// reading of the format: what it decodes is what any viewer would show.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/gif_writer.hpp"

namespace vistamat::test {

struct DecodedGif {
    IndexedImage image;  // the palette is the whole global colour table
    // What the compressed data showed of itself.
    int widest_code = 0;
    // Clear codes, the one at the start included, and how many pixels came
    // before each; and how many came before each widening of the codes.
    std::vector<std::size_t> clears_after;
    std::vector<std::size_t> widened_after;
};

// One image, not interlaced, with a global colour table; extensions are
// skipped. Throws std::runtime_error on anything else, on a code the table
// does not hold, on a missing end code or trailer, and on bytes left after
// them.
DecodedGif decode_gif(std::string_view bytes);

}  // namespace vistamat::test

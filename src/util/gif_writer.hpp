#pragma once

// A picture of a few colours as a GIF file, for the pictures the program
// draws itself. Every viewer and web browser reads GIF, and its indexed
// colours and LZW need nothing beyond this file.

#include <cstdint>
#include <string>
#include <vector>

namespace vistamat {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

struct IndexedImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // 1 to 256 colours.
    std::vector<Rgb> palette;
    // Row after row from the top left: width × height indices into palette.
    std::vector<std::uint8_t> pixels;
    bool operator==(const IndexedImage&) const = default;
};

// The whole GIF89a file. An image that does not hold together (no pixel,
// a count of pixels other than width × height, an index past the palette,
// no colour or more than 256) is a programming error and throws
// std::invalid_argument.
std::string encode_gif(const IndexedImage& image);

}  // namespace vistamat

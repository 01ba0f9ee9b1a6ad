#include "util/gif_writer.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vistamat {

namespace {

// GIF codes are at most 12 bits wide: once the table holds 4096 entries
// the writer starts a new one with a clear code.
constexpr int MAX_CODE_BITS = 12;
constexpr unsigned MAX_CODES = 1U << MAX_CODE_BITS;
constexpr std::size_t MAX_SUB_BLOCK = 255;

void put_u16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFFU);
    out += static_cast<char>(value >> 8U);
}

// The colour table holds 2^bits entries, at least two.
int palette_bits(std::size_t colours) {
    int bits = 1;
    while ((std::size_t{1} << bits) < colours) ++bits;
    return bits;
}

// GIF fills each byte from its lowest bit up.
class BitPacker {
public:
    void put(unsigned code, int width) {
        pending_ |= static_cast<std::uint32_t>(code) << used_;
        used_ += width;
        while (used_ >= 8) {
            bytes_ += static_cast<char>(pending_ & 0xFFU);
            pending_ >>= 8U;
            used_ -= 8;
        }
    }

    std::string finish() && {
        if (used_ > 0) bytes_ += static_cast<char>(pending_ & 0xFFU);
        return std::move(bytes_);
    }

private:
    std::string bytes_;
    std::uint32_t pending_ = 0;
    int used_ = 0;
};

std::string compress(const std::vector<std::uint8_t>& pixels, int min_code_size) {
    const unsigned clear = 1U << min_code_size;
    const unsigned end = clear + 1;
    // A known string followed by one more pixel: (code << 8) | pixel.
    std::unordered_map<std::uint32_t, std::uint16_t> table;
    table.reserve(MAX_CODES);
    unsigned next = end + 1;
    int width = min_code_size + 1;
    BitPacker bits;

    bits.put(clear, width);
    unsigned prefix = pixels.front();
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const std::uint8_t pixel = pixels[i];
        const std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8U) | pixel;
        if (const auto known = table.find(key); known != table.end()) {
            prefix = known->second;
            continue;
        }
        bits.put(prefix, width);
        if (next < MAX_CODES) {
            table.emplace(key, static_cast<std::uint16_t>(next));
            ++next;
            // The reader learns each entry one code later than the writer,
            // so it widens once `next` passes the width, not on reaching it.
            if (next > (1U << width) && width < MAX_CODE_BITS) ++width;
        } else {
            bits.put(clear, width);
            table.clear();
            next = end + 1;
            width = min_code_size + 1;
        }
        prefix = pixel;
    }
    bits.put(prefix, width);
    // After the last code the reader adds its entry as after any other, and
    // reads the end code one bit wider if that entry filled the width.
    if (next == (1U << width) && width < MAX_CODE_BITS) ++width;
    bits.put(end, width);
    return std::move(bits).finish();
}

void put_sub_blocks(std::string& out, std::string_view data) {
    while (!data.empty()) {
        const std::size_t size = std::min(data.size(), MAX_SUB_BLOCK);
        out += static_cast<char>(size);
        out += data.substr(0, size);
        data.remove_prefix(size);
    }
    out += '\0';
}

void check(const IndexedImage& image) {
    if (image.width == 0 || image.height == 0) throw std::invalid_argument("GIF : image vide");
    if (image.pixels.size() != std::size_t{image.width} * image.height) {
        throw std::invalid_argument("GIF : nombre de pixels différent de largeur × hauteur");
    }
    if (image.palette.empty() || image.palette.size() > 256) throw std::invalid_argument("GIF : de 1 à 256 couleurs");
    const auto highest = *std::max_element(image.pixels.begin(), image.pixels.end());
    if (highest >= image.palette.size()) throw std::invalid_argument("GIF : pixel hors de la palette");
}

}  // namespace

std::string encode_gif(const IndexedImage& image) {
    check(image);
    const int bits = palette_bits(image.palette.size());
    std::string out = "GIF89a";

    put_u16(out, image.width);
    put_u16(out, image.height);
    // A global colour table of 2^bits entries, 8 bits per primary colour.
    out += static_cast<char>(0x80U | (7U << 4U) | static_cast<unsigned>(bits - 1));
    out += '\0';  // background colour
    out += '\0';  // square pixels

    for (std::size_t i = 0; i < (std::size_t{1} << bits); ++i) {
        const Rgb colour = i < image.palette.size() ? image.palette[i] : Rgb{};
        out += static_cast<char>(colour.red);
        out += static_cast<char>(colour.green);
        out += static_cast<char>(colour.blue);
    }

    out += ',';  // image descriptor: the whole screen, no local table, not interlaced
    put_u16(out, 0);
    put_u16(out, 0);
    put_u16(out, image.width);
    put_u16(out, image.height);
    out += '\0';

    // Two colours still take 2-bit codes: GIF has no smaller minimum.
    const int min_code_size = std::max(2, bits);
    out += static_cast<char>(min_code_size);
    put_sub_blocks(out, compress(image.pixels, min_code_size));

    out += ';';  // trailer
    return out;
}

}  // namespace vistamat

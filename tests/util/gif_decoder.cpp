/*
 * Decodes a one-image GIF89a held in memory, throwing std::runtime_error at the first thing it
 * does not accept. decode_gif walks the blocks in file order through a ByteReader, joins the
 * image's sub-blocks into one string and hands that to decompress. There a BitReader cuts the
 * string into codes of varying width, which an LZW table turns into pixels. The header, the colour
 * table and the blocks must be read in sequence, since both readers only move forward.
 */
#include "util/gif_decoder.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace vistamat::test {

namespace {

// Holds a view, not a copy: the bytes must outlive the reader and whatever take() returns.
class ByteReader {
public:
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

    std::uint8_t byte() {
        if (at_ >= bytes_.size()) throw std::runtime_error("GIF cut short");
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    std::uint16_t u16() {
        // The low byte gets its own statement because the operands of | have no fixed order of
        // evaluation. Bytes 0x0A 0x00 give 10.
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::string_view take(std::size_t size) {
        // Subtracting cannot wrap, since at_ never passes the end; at_ + size could overflow for a
        // huge size.
        if (bytes_.size() - at_ < size) throw std::runtime_error("GIF cut short");
        const auto taken = bytes_.substr(at_, size);
        at_ += size;
        return taken;
    }
    // Data sub-blocks up to their empty terminator, joined.
    std::string sub_blocks() {
        // Joined into an owned string because a code may begin in one sub-block and end in the
        // next.
        std::string data;
        while (const std::uint8_t size = byte()) data += take(size);
        return data;
    }
    bool at_end() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

class BitReader {
public:
    explicit BitReader(std::string_view data) : data_(data) {}

    // Codes are packed from the lowest bit of each byte up and may straddle bytes. Read three bits
    // at a time, 0x8C (binary 10001100) gives 4, then 1.
    unsigned read(int width) {
        unsigned value = 0;
        for (int bit = 0; bit < width; ++bit, ++position_) {
            if (position_ / 8 >= data_.size()) throw std::runtime_error("LZW data ends without an end code");
            const auto byte = static_cast<unsigned char>(data_[position_ / 8]);
            value |= ((byte >> (position_ % 8)) & 1U) << bit;
        }
        return value;
    }
    // Whole bytes after the one holding the last bit read.
    std::size_t bytes_left() const { return data_.size() - (position_ + 7) / 8; }

private:
    std::string_view data_;
    std::size_t position_ = 0;
};

// Appends to out.image.pixels and the code statistics; it does not know the image size, so
// decode_gif compares the pixel count afterwards.
void decompress(std::string_view data, int min_code_size, DecodedGif& out) {
    if (min_code_size < 2 || min_code_size > 8) throw std::runtime_error("bad LZW minimum code size");
    const unsigned clear = 1U << min_code_size;
    const unsigned end = clear + 1;
    std::vector<std::vector<std::uint8_t>> table;
    int width = 0;
    const auto reset = [&] {
        table.clear();
        for (unsigned i = 0; i < clear; ++i) table.push_back({static_cast<std::uint8_t>(i)});
        // Empty entries keep each index equal to its code, so the first string added gets clear +
        // 2: code 6 when the minimum size is 2.
        table.emplace_back();  // clear
        table.emplace_back();  // end
        width = min_code_size + 1;
    };
    reset();

    BitReader bits(data);
    auto& pixels = out.image.pixels;
    bool first = true;
    unsigned previous = 0;
    if (bits.read(width) != clear) throw std::runtime_error("LZW data does not start with a clear code");
    out.clears_after.push_back(0);
    for (;;) {
        // Noted before reading, so the width of the end code counts too.
        out.widest_code = std::max(out.widest_code, width);
        const unsigned code = bits.read(width);
        if (code == clear) {
            reset();
            first = true;
            out.clears_after.push_back(pixels.size());
            continue;
        }
        if (code == end) break;
        std::vector<std::uint8_t> string;
        if (first) {
            if (code >= clear) throw std::runtime_error("first code after a clear is not a pixel");
            string = table[code];
            first = false;
        } else {
            if (code < table.size()) {
                string = table[code];
            } else if (code == table.size()) {
                // The code names the entry this very step is about to add, so it must be the
                // previous string plus its own first pixel. With minimum size 2, codes 1 then 6
                // after a clear give 1, then 1 1.
                string = table[previous];
                string.push_back(table[previous][0]);
            } else {
                throw std::runtime_error("LZW code " + std::to_string(code) + " not in the table");
            }
            // A full table stops growing and codes stay at 12 bits until a clear. The first code
            // after a clear adds nothing, having no previous string.
            if (table.size() < 4096) {
                auto added = table[previous];
                added.push_back(string[0]);
                table.push_back(std::move(added));
            }
            // Checked after adding, so the next code is read wider. From 6 entries at 3 bits, the
            // second and third codes bring the table to 8, and the fourth is read with 4 bits.
            if (table.size() == (1U << width) && width < 12) {
                ++width;
                out.widened_after.push_back(pixels.size());
            }
        }
        pixels.insert(pixels.end(), string.begin(), string.end());
        previous = code;
    }
    // Unused bits in the last byte are accepted as padding; a further whole byte is not.
    if (bits.bytes_left() != 0) throw std::runtime_error("data after the LZW end code");
}

}  // namespace

DecodedGif decode_gif(std::string_view bytes) {
    ByteReader in(bytes);
    if (in.take(6) != "GIF89a") throw std::runtime_error("not a GIF89a header");
    DecodedGif out;
    const std::uint16_t screen_width = in.u16();
    const std::uint16_t screen_height = in.u16();
    const std::uint8_t screen = in.byte();
    in.byte();  // background
    in.byte();  // pixel shape
    if ((screen & 0x80U) == 0) throw std::runtime_error("no global colour table");
    // The low three bits hold the exponent less one: 0x91 gives 2 << 1, or 4 colours.
    const std::size_t colours = std::size_t{2} << (screen & 0x07U);
    for (std::size_t i = 0; i < colours; ++i) {
        const std::uint8_t red = in.byte();
        const std::uint8_t green = in.byte();
        out.image.palette.push_back(Rgb{red, green, in.byte()});
    }

    bool have_image = false;
    for (;;) {
        const std::uint8_t introducer = in.byte();
        if (introducer == 0x3B) break;
        if (introducer == 0x21) {
            in.byte();  // label
            (void)in.sub_blocks();
            continue;
        }
        if (introducer != 0x2C || have_image) throw std::runtime_error("unexpected block in a one-image GIF");
        have_image = true;
        if (in.u16() != 0 || in.u16() != 0) throw std::runtime_error("image not at the screen's corner");
        out.image.width = in.u16();
        out.image.height = in.u16();
        if (out.image.width != screen_width || out.image.height != screen_height) {
            throw std::runtime_error("image and screen sizes differ");
        }
        if ((in.byte() & 0xC0U) != 0) throw std::runtime_error("local colour table or interlace");
        // Stored first because this byte precedes the sub-blocks, and arguments have no fixed
        // order of evaluation. The joined string is a temporary that lives until decompress
        // returns.
        const int min_code_size = in.byte();
        decompress(in.sub_blocks(), min_code_size, out);
    }
    if (!have_image) throw std::runtime_error("no image");
    if (!in.at_end()) throw std::runtime_error("bytes after the trailer");
    // Widened to size_t before multiplying, so that large dimensions do not overflow int.
    if (out.image.pixels.size() != std::size_t{out.image.width} * out.image.height) {
        throw std::runtime_error("decoded " + std::to_string(out.image.pixels.size()) + " pixels for " +
                                 std::to_string(out.image.width) + "×" + std::to_string(out.image.height));
    }
    return out;
}

}  // namespace vistamat::test

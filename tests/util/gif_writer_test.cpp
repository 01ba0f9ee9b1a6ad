// The writer's GIF read back by a decoder of its own: every pixel comes back
// whatever the size, the colours, and the runs that make the codes widen
// and the table start again.

#include "util/gif_writer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

#include "util/gif_decoder.hpp"

namespace vistamat {
namespace {

using test::decode_gif;

std::vector<Rgb> palette_of(std::size_t colours) {
    std::vector<Rgb> palette;
    for (std::size_t i = 0; i < colours; ++i) {
        palette.push_back(Rgb{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i * 7)});
    }
    return palette;
}

IndexedImage random_image(std::uint16_t width, std::uint16_t height, std::size_t colours, unsigned seed) {
    std::mt19937 random(seed);
    IndexedImage image{width, height, palette_of(colours), {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(random() % colours));
    }
    return image;
}

IndexedImage uniform_image(std::uint16_t width, std::uint16_t height, std::size_t colours, std::uint8_t index) {
    return IndexedImage{width, height, palette_of(colours), std::vector<std::uint8_t>(std::size_t{width} * height, index)};
}

// The decoded table is padded to a power of two: what matters is that the
// image's own colours come first, in order.
void expect_same_picture(const IndexedImage& written, const test::DecodedGif& read) {
    EXPECT_EQ(read.image.width, written.width);
    EXPECT_EQ(read.image.height, written.height);
    ASSERT_GE(read.image.palette.size(), written.palette.size());
    EXPECT_EQ(std::vector<Rgb>(read.image.palette.begin(),
                               read.image.palette.begin() + static_cast<std::ptrdiff_t>(written.palette.size())),
              written.palette);
    EXPECT_TRUE(read.image.pixels == written.pixels) << "pixels differ";
}

// Written by another program (the 10×10 example that introductions to the
// format dissect, with a graphic control extension), so that the
// decoder below is known to read GIF as others write it.
TEST(GifDecoder, ReadsAGifWrittenElsewhere) {
    const unsigned char bytes[] = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0A, 0x00, 0x0A, 0x00, 0x91, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
        0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x00, 0x02, 0x16, 0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0,
        0x02, 0x75, 0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01, 0x00, 0x3B};
    const std::vector<std::string> rows = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                                           "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
    std::vector<std::uint8_t> pixels;
    for (const auto& row : rows) {
        for (const char digit : row) pixels.push_back(static_cast<std::uint8_t>(digit - '0'));
    }

    const auto read = decode_gif(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    EXPECT_EQ(read.image.width, 10);
    EXPECT_EQ(read.image.height, 10);
    EXPECT_EQ(read.image.palette, (std::vector<Rgb>{{255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0}}));
    EXPECT_EQ(read.image.pixels, pixels);
    EXPECT_GT(read.widest_code, 3) << "the example widens its codes";
}

struct RoundTrip {
    const char* name;
    IndexedImage image;
};

// Test names and failures show the case, not its bytes.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class GifRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(GifRoundTrip, DecodesToTheSamePixels) {
    const IndexedImage& image = GetParam().image;
    const std::string gif = encode_gif(image);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    expect_same_picture(image, decode_gif(gif));
}

INSTANTIATE_TEST_SUITE_P(
    Images, GifRoundTrip,
    ::testing::Values(RoundTrip{"OnePixelOneColour", uniform_image(1, 1, 1, 0)},
                      RoundTrip{"OnePixelSecondColour", uniform_image(1, 1, 2, 1)},
                      RoundTrip{"OddThreeByFive", random_image(3, 5, 2, 1)},
                      RoundTrip{"OneRow", random_image(13, 1, 4, 2)},
                      RoundTrip{"OneColumn", random_image(1, 13, 4, 3)},
                      RoundTrip{"ThreeColoursPaddedTable", random_image(7, 9, 3, 4)},
                      RoundTrip{"RandomTwoColours", random_image(97, 61, 2, 5)},
                      RoundTrip{"RandomFourColours", random_image(101, 37, 4, 6)},
                      RoundTrip{"All256Colours", random_image(41, 43, 256, 7)},
                      // Runs that grow one pixel per code, each code one
                      // past the table: the case a reader must build itself.
                      RoundTrip{"LongRunOfOneColour", uniform_image(4000, 3, 2, 1)},
                      RoundTrip{"LargestWidth", random_image(65535, 1, 4, 8)}),
    [](const ::testing::TestParamInfo<RoundTrip>& one) { return std::string(one.param.name); });

// Random pixels add a code for almost every pixel or two: long enough, the
// table fills and must start again, several times, at 12-bit codes.
TEST(GifWriter, LongRandomImagesWidenTo12BitsAndClearTheTable) {
    for (const std::size_t colours : {2U, 4U, 256U}) {
        const IndexedImage image = random_image(320, 240, colours, static_cast<unsigned>(colours));
        const auto read = decode_gif(encode_gif(image));
        expect_same_picture(image, read);
        EXPECT_EQ(read.widest_code, 12) << colours << " colours";
        EXPECT_GE(read.clears_after.size(), 3U) << colours << " colours";
    }
}

// Where the data ends decides how wide the end code is: the data ends at
// every length around each widening of the codes and around the full
// table, just before, on and just after each.
TEST(GifWriter, EveryLengthAroundEachWideningAndTheFullTableEndsCleanly) {
    const IndexedImage whole = random_image(60000, 1, 4, 11);
    const auto first = decode_gif(encode_gif(whole));
    ASSERT_GE(first.clears_after.size(), 2U);
    const std::size_t full_table = first.clears_after[1];
    std::vector<std::size_t> edges;
    for (const std::size_t widened : first.widened_after) {
        if (widened <= full_table) edges.push_back(widened);
    }
    ASSERT_EQ(edges.size(), 9U) << "from 3 to 12 bits before the table is full";
    edges.push_back(full_table);

    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length <= 64; ++length) lengths.push_back(length);
    for (const std::size_t edge : edges) {
        for (std::size_t length = edge > 24 ? edge - 24 : 1; length <= edge + 24; ++length) lengths.push_back(length);
    }
    for (const std::size_t length : lengths) {
        IndexedImage image{static_cast<std::uint16_t>(length), 1, whole.palette, {}};
        image.pixels.assign(whole.pixels.begin(), whole.pixels.begin() + static_cast<std::ptrdiff_t>(length));
        test::DecodedGif read;
        ASSERT_NO_THROW(read = decode_gif(encode_gif(image))) << length << " pixels";
        ASSERT_TRUE(read.image.pixels == image.pixels) << length << " pixels";
    }
}

TEST(GifWriter, LongDataIsCutIntoSubBlocksOfAtMost255Bytes) {
    const std::string gif = encode_gif(random_image(200, 200, 256, 12));
    // Header, screen, 256 colours, descriptor, then the code size.
    std::size_t at = 6 + 7 + 256 * 3 + 10 + 1;
    std::size_t blocks = 0;
    while (const auto size = static_cast<unsigned char>(gif.at(at))) {
        at += 1 + size;
        ++blocks;
    }
    EXPECT_GT(blocks, 100U);
    EXPECT_EQ(gif.substr(at), std::string("\0;", 2)) << "the terminator, then the trailer ends the file";
}

TEST(GifWriter, AnImageThatDoesNotHoldTogetherIsAProgrammingError) {
    const std::vector<RoundTrip> wrong = {
        {"no pixel", IndexedImage{0, 0, palette_of(2), {}}},
        {"zero height", IndexedImage{4, 0, palette_of(2), {}}},
        {"a pixel short", IndexedImage{2, 2, palette_of(2), {0, 1, 0}}},
        {"a pixel too many", IndexedImage{1, 1, palette_of(2), {0, 1}}},
        {"index past the palette", IndexedImage{2, 1, palette_of(3), {0, 3}}},
        {"no colour", IndexedImage{1, 1, {}, {0}}},
        {"257 colours", IndexedImage{1, 1, palette_of(257), {0}}},
    };
    for (const auto& [name, image] : wrong) {
        EXPECT_THROW((void)encode_gif(image), std::invalid_argument) << name;
    }
}

}  // namespace
}  // namespace vistamat

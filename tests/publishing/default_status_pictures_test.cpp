// The status pictures a new station can start with: what they look like,
// and that making them never takes the place of the operator's own.

#include "publishing/default_status_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "support/temp_dir.hpp"
#include "util/gif_decoder.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Names = std::vector<std::string>;

// Draws the default pictures in memory and measures where their text falls, then makes them in
// temporary stations and decodes the files to compare them with a fresh drawing. The layout tests
// use text_box and gap to turn an image into margins. The tests on files share a fixture and go
// through a folder that is absent, partly filled, full, or blocked by something of the wrong kind,
// checking both the names reported and what is left on disk. This text plays the operator's
// picture and is compared as bytes, not decoded.
constexpr std::string_view OPERATORS = "GIF89a the operator's own picture";

// Half open, so right - left is the width of the text and image.width - right is its right margin,
// with no correction by one.
struct Box {
    std::size_t left, top, right, bottom;  // right and bottom excluded
};

// Where colour 1 (the text) is.
Box text_box(const IndexedImage& image) {
    // Starts inside out, with left and top at the far edges and right and bottom at 0, so the
    // first text pixel sets all four sides. An image without text keeps left above right, which
    // the caller detects with ASSERT_LT.
    Box box{image.width, image.height, 0, 0};
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            if (image.pixels[y * image.width + x] != 1) continue;
            // The + 1 keeps right and bottom excluded: a lone pixel at x = 5 gives left 5 and
            // right 6, a width of 1.
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
        }
    }
    return box;
}

// The operands are unsigned, so the smaller is taken from the larger: 3 and 4 give 1, where 3 - 4
// would wrap round to a huge number.
std::size_t gap(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

TEST(DefaultStatusPictures, AreTheTwoNamesAndTextsTheStationExpects) {
    EXPECT_EQ(DEFAULT_ON_AIR_PICTURE.file_name, "OnAir.gif");
    EXPECT_EQ(DEFAULT_ON_AIR_PICTURE.text, "EN L'AIR");
    EXPECT_EQ(DEFAULT_OFF_AIR_PICTURE.file_name, "OffAir.gif");
    EXPECT_EQ(DEFAULT_OFF_AIR_PICTURE.text, "HORS ANTENNE");
    const Rgb green = DEFAULT_ON_AIR_PICTURE.background;
    const Rgb red = DEFAULT_OFF_AIR_PICTURE.background;
    // The exact shades stay free to change; what is required is that the leading channel be more
    // than double each of the other two.
    EXPECT_TRUE(green.green > 2 * green.red && green.green > 2 * green.blue) << "on air is green";
    EXPECT_TRUE(red.red > 2 * red.green && red.red > 2 * red.blue) << "off air is red";
    EXPECT_EQ(STATUS_TEXT_WHITE, (Rgb{255, 255, 255}));
}

// Both texts are drawn whole, in white, centred, clear of every edge; a
// change of text or font that no longer fits fails here, not at a station.
TEST(DefaultStatusPictures, EachTextIsWhiteCentredAndClearOfTheEdges) {
    for (const auto& picture : DEFAULT_STATUS_PICTURES) {
        SCOPED_TRACE(std::string(picture.text));
        const IndexedImage image = draw_status_picture(picture.text, picture.background);
        EXPECT_EQ(image.width, STATUS_PICTURE_WIDTH);
        EXPECT_EQ(image.height, STATUS_PICTURE_HEIGHT);
        // The order matters: the background is index 0 and the text index 1, which text_box and
        // the pixel count below rely on.
        EXPECT_EQ(image.palette, (std::vector<Rgb>{picture.background, STATUS_TEXT_WHITE}));

        const Box box = text_box(image);
        ASSERT_LT(box.left, box.right) << "some text is drawn";
        EXPECT_GE(box.left, 4U);
        EXPECT_GE(box.top, 4U);
        // One pixel of difference is allowed because an odd amount of free space cannot be halved:
        // 101 free pixels split into 50 and 51.
        EXPECT_LE(gap(box.left, image.width - box.right), 1U) << "centred across";
        EXPECT_LE(gap(box.top, image.height - box.bottom), 1U) << "centred down";
        const auto text_pixels = std::count(image.pixels.begin(), image.pixels.end(), 1);
        EXPECT_GT(text_pixels, 200) << "letters, not a dot";
        // std::count returns a signed number, so the unsigned size is cast to keep both sides of
        // the comparison signed.
        EXPECT_LT(text_pixels, static_cast<long>(image.pixels.size() / 2)) << "letters on a background";
    }
    // The background given here has no effect on the measure, since text_box looks at palette
    // indexes and not at colours.
    const auto on_air = text_box(draw_status_picture("EN L'AIR", {}));
    const auto off_air = text_box(draw_status_picture("HORS ANTENNE", {}));
    EXPECT_LT(on_air.right - on_air.left, off_air.right - off_air.left) << "the longer text is drawn wider";
}

TEST(DefaultStatusPictures, ATextTheFontCannotDrawOrThatDoesNotFitIsAProgrammingError) {
    // The first two texts use only characters found in the default texts, so length is what rules
    // them out. The others bring lower case, a letter outside ASCII and no text at all.
    for (const std::string_view text : {"HORS ANTENNE HORS ANTENNE", "HORS ANTENNE EN L'AIR", "en l'air", "É", ""}) {
        EXPECT_THROW((void)draw_status_picture(text, {}), std::invalid_argument) << text;
    }
}

class MakeDefaultStatusPictures : public ::testing::Test {
protected:
    // Nothing creates this path in advance: a test that needs Station or Status to exist makes it
    // itself, and the others start without either.
    fs::path status() const { return dir_ / "Station" / "Status"; }

    // Returns a value, so it cannot use ASSERT, which needs a void function. On failure it returns
    // "?", which is no picture's name: the caller's comparison then fails too, even where an empty
    // list was expected.
    Names missing() const {
        const auto found = missing_status_pictures(status());
        EXPECT_TRUE(found) << found.error();
        return found ? found.value() : Names{"?"};
    }

    // The file holds exactly the picture drawn for it, as a reader of GIF
    // sees it.
    void expect_default_picture(const DefaultStatusPicture& picture) const {
        const auto read = test::decode_gif(test::read_file(status() / picture.file_name));
        const IndexedImage drawn = draw_status_picture(picture.text, picture.background);
        EXPECT_EQ(read.image.width, drawn.width);
        EXPECT_EQ(read.image.height, drawn.height);
        // A GIF colour table has a power of two entries, so two colours come back as exactly two,
        // with no padding to strip before comparing.
        EXPECT_EQ(read.image.palette, drawn.palette);
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the
        // contents of two pixel vectors.
        EXPECT_TRUE(read.image.pixels == drawn.pixels) << picture.file_name << " shows other pixels";
    }

    TempDir dir_;
};

TEST_F(MakeDefaultStatusPictures, ANewStationGetsItsFolderAndBothPictures) {
    // An absent folder is not an error: both names are reported, in the order in which they are
    // then made.
    EXPECT_EQ(missing(), (Names{"OnAir.gif", "OffAir.gif"})) << "no station folder yet";

    const auto made = make_default_status_pictures(status());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made.value(), (Names{"OnAir.gif", "OffAir.gif"}));
    expect_default_picture(DEFAULT_ON_AIR_PICTURE);
    expect_default_picture(DEFAULT_OFF_AIR_PICTURE);
    EXPECT_EQ(std::distance(fs::directory_iterator(status()), {}), 2) << "nothing else is left in the folder";
    EXPECT_EQ(missing(), Names{});

    // A complete set is a success with an empty list, so a caller can tell it from a refusal.
    const auto again = make_default_status_pictures(status());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again.value(), Names{}) << "nothing to make the second time";
}

// Whichever picture the operator already has, theirs stays byte for byte
// and only the other one is made.
TEST_F(MakeDefaultStatusPictures, TheOperatorsOwnPictureIsKept) {
    for (const auto& own : DEFAULT_STATUS_PICTURES) {
        SCOPED_TRACE(std::string(own.file_name));
        // Each round needs an empty station, or the default picture made in the first would
        // already hold the name that the second expects to see missing.
        fs::remove_all(dir_ / "Station");
        fs::create_directories(status());
        test::write_file(status() / own.file_name, OPERATORS);
        const auto& other = own.file_name == DEFAULT_ON_AIR_PICTURE.file_name ? DEFAULT_OFF_AIR_PICTURE : DEFAULT_ON_AIR_PICTURE;
        EXPECT_EQ(missing(), Names{std::string(other.file_name)});

        const auto made = make_default_status_pictures(status());
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made.value(), Names{std::string(other.file_name)});
        EXPECT_TRUE(test::file_holds(status() / own.file_name, OPERATORS));
        expect_default_picture(other);
    }

    // The last round left one default picture and one of the operator's; writing over both gives a
    // station where nothing is missing.
    test::write_file(status() / "OnAir.gif", OPERATORS);
    test::write_file(status() / "OffAir.gif", OPERATORS);
    const auto made = make_default_status_pictures(status());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made.value(), Names{});
    EXPECT_TRUE(test::file_holds(status() / "OnAir.gif", OPERATORS));
    EXPECT_TRUE(test::file_holds(status() / "OffAir.gif", OPERATORS));
}

// A folder at a picture's name cannot be the operator's picture, nor be
// replaced: the operator is told, and no half of the set is made.
TEST_F(MakeDefaultStatusPictures, AFolderAtAPictureNameIsRefusedAndNothingIsMade) {
    // Creates Station and Status on the way, so OnAir.gif is free and its folder usable: its
    // absence at the end comes from the refusal alone.
    fs::create_directories(status() / "OffAir.gif");
    // The listing only asks whether a name is taken, so it succeeds here; it is the making that
    // objects to what stands there.
    EXPECT_EQ(missing(), Names{"OnAir.gif"}) << "the name is taken";

    const auto made = make_default_status_pictures(status());
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find("OffAir.gif"), std::string::npos) << made.error();
    EXPECT_FALSE(fs::exists(status() / "OnAir.gif"));
    EXPECT_TRUE(fs::is_directory(status() / "OffAir.gif"));
    EXPECT_TRUE(fs::is_empty(status() / "OffAir.gif"));
}

TEST_F(MakeDefaultStatusPictures, AFileWhereTheFolderShouldBeIsAnError) {
    // Stops at Station, leaving the name Status free for a plain file.
    fs::create_directories(dir_ / "Station");
    test::write_file(status(), "not a folder");
    // Unlike an absent folder, which lists both names, a file in its place makes even the listing
    // fail.
    const auto found = missing_status_pictures(status());
    EXPECT_FALSE(found);
    const auto made = make_default_status_pictures(status());
    EXPECT_FALSE(made);
    EXPECT_TRUE(test::file_holds(status(), "not a folder"));
}

}  // namespace
}  // namespace vistamat

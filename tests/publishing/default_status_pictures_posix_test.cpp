// What POSIX lets a station folder hold in place of a status picture (a
// link to a file of the account, a dangling link, a linked folder): the
// default pictures are never written through it. And the pictures as
// ImageMagick, an independent reader, sees them, where it is installed.

#include "publishing/default_status_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Names = std::vector<std::string>;

// Plants symbolic links where the status pictures or their folder belong and checks that making
// the pictures fails without touching what the links lead to, then has ImageMagick read encoded
// GIF files and compares its answer with the images they came from. The link tests share a fixture
// with two temporary folders, one for the station and one for the rest of the account, where this
// text is the witness. The ImageMagick tests go through expect_seen_as, which runs the program,
// parses its text listing and looks up the palette colour of each pixel.
constexpr std::string_view OWNERS = "the owner's file\n";

class DefaultStatusPicturesLinks : public ::testing::Test {
protected:
    DefaultStatusPicturesLinks() {
        fs::create_directories(status_);
        fs::create_directories(outside_ / "folder");
        test::write_file(outside_ / "private", OWNERS);
    }

    // Covers the three link targets at once: private would be overwritten by a write that follows
    // a link, absent would be created by one, and folder would gain an entry. It relies on the
    // constructor's layout, so a test must not write under outside_ itself.
    void expect_nothing_made() const {
        EXPECT_TRUE(test::file_holds(outside_ / "private", OWNERS));
        EXPECT_FALSE(fs::exists(outside_ / "absent"));
        EXPECT_TRUE(fs::is_empty(outside_ / "folder"));
    }

    TempDir dir_;
    TempDir outside_;
    // Computed from dir_, so it has to stay declared after it: members are initialised in
    // declaration order.
    fs::path status_ = dir_ / "Status";
};

TEST_F(DefaultStatusPicturesLinks, ALinkAtEitherNameIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* name;
        fs::path target;
    };
    // A link at OffAir.gif leaves OnAir.gif free, and that name comes first in the list of missing
    // ones, so the refusal has to be settled before the first picture is written.
    for (const auto& [name, target] : {Case{"OnAir.gif", outside_ / "private"}, Case{"OffAir.gif", outside_ / "absent"},
                                       Case{"OnAir.gif", outside_ / "absent"}}) {
        SCOPED_TRACE(std::string(name) + " -> " + target.string());
        // remove_all deletes a link itself and does not follow it, so the witnesses outlive the
        // clean-up between cases.
        fs::remove_all(status_);
        fs::create_directories(status_);
        fs::create_symlink(target, status_ / name);

        const auto missing = missing_status_pictures(status_);
        ASSERT_TRUE(missing) << missing.error();
        // Two names less the one taken leaves 1. A test with fs::exists would follow the dangling
        // link, find nothing and give 2.
        EXPECT_EQ(missing.value().size(), 1U) << "a link, even dangling, takes the name";

        const auto made = make_default_status_pictures(status_);
        ASSERT_FALSE(made);
        EXPECT_NE(made.error().find(name), std::string::npos) << made.error();
        EXPECT_NE(made.error().find("lien"), std::string::npos) << made.error();
        expect_nothing_made();
        // is_symlink looks at the entry and not at its target, so it also holds for a dangling
        // link, where exists would be false.
        EXPECT_TRUE(fs::is_symlink(status_ / name));
        EXPECT_EQ(std::distance(fs::directory_iterator(status_), {}), 1) << "no other picture made either";
    }
}

// Someone who can write the station folder could turn Status into a link
// to any folder of the account.
TEST_F(DefaultStatusPicturesLinks, AStatusFolderThatIsALinkIsRefused) {
    fs::remove_all(status_);
    fs::create_directory_symlink(outside_ / "folder", status_);

    // The link leads to an empty folder: following it would list both names as missing instead of
    // giving an error.
    EXPECT_FALSE(missing_status_pictures(status_));
    const auto made = make_default_status_pictures(status_);
    ASSERT_FALSE(made);
    expect_nothing_made();
}

// ImageMagick's reading of a GIF file: its size and every pixel's colour.
struct SeenByImageMagick {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<Rgb> pixels;
};

// One absolute path serves both the check in SetUp and the command line, so the program run is the
// one that was found, whatever PATH says.
constexpr const char* IMAGEMAGICK = "/usr/bin/convert";

SeenByImageMagick read_with_imagemagick(const fs::path& file) {
    struct Closer {
        void operator()(FILE* pipe) const { ::pclose(pipe); }
    };
    // Depth 8 brings the colour values into 0 to 255, which fits the casts below. Errors are
    // folded into the same pipe, so a complaint from the program arrives as a line that does not
    // parse and ends up in the exception's text.
    const std::string command = std::string(IMAGEMAGICK) + " '" + file.string() + "' -depth 8 txt:- 2>&1";
    // unique_ptr does not call its deleter on a null pointer, so pclose is given an opened pipe or
    // is not called.
    const std::unique_ptr<FILE, Closer> pipe(::popen(command.c_str(), "r"));
    if (!pipe) throw std::runtime_error("cannot start " + command);
    SeenByImageMagick seen;
    char line[256];
    // "# ImageMagick pixel enumeration: W,H,255,srgb", then "x,y: (r,g,b) …"
    // row after row.
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr ||
        std::sscanf(line, "# ImageMagick pixel enumeration: %zu,%zu,255", &seen.width, &seen.height) != 2) {
        throw std::runtime_error(std::string("ImageMagick said: ") + line);
    }
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::size_t x = 0;
        std::size_t y = 0;
        unsigned red = 0;
        unsigned green = 0;
        unsigned blue = 0;
        // The position must match the count of pixels already stored: with a width of 300, the
        // line for 2,1 is accepted when 302 pixels are held. A pixel skipped, repeated or out of
        // order therefore throws instead of shifting the rest.
        if (std::sscanf(line, "%zu,%zu: (%u,%u,%u", &x, &y, &red, &green, &blue) != 5 ||
            x + y * seen.width != seen.pixels.size()) {
            throw std::runtime_error(std::string("ImageMagick said: ") + line);
        }
        seen.pixels.push_back(Rgb{static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                                  static_cast<std::uint8_t>(blue)});
    }
    return seen;
}

void expect_seen_as(const fs::path& file, const IndexedImage& image) {
    const SeenByImageMagick seen = read_with_imagemagick(file);
    EXPECT_EQ(seen.width, image.width);
    EXPECT_EQ(seen.height, image.height);
    // Fatal, because the loop below indexes both vectors with one counter.
    ASSERT_EQ(seen.pixels.size(), image.pixels.size());
    // Mismatches are counted and reported once, where an expectation per pixel could print
    // thousands of failures.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        if (!(seen.pixels[i] == image.palette[image.pixels[i]])) ++wrong;
    }
    EXPECT_EQ(wrong, 0U) << "pixels ImageMagick sees in another colour";
}

class ImageMagick : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(IMAGEMAGICK)) GTEST_SKIP() << IMAGEMAGICK << " is not installed";
    }
    TempDir dir_;
};

TEST_F(ImageMagick, ReadsTheDefaultPicturesGreenAndRedWithWhiteText) {
    const auto made = make_default_status_pictures(dir_ / "Status");
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made.value().size(), 2U);
    for (const auto& picture : DEFAULT_STATUS_PICTURES) {
        SCOPED_TRACE(std::string(picture.file_name));
        const IndexedImage drawn = draw_status_picture(picture.text, picture.background);
        expect_seen_as(dir_ / "Status" / picture.file_name, drawn);
        const SeenByImageMagick seen = read_with_imagemagick(dir_ / "Status" / picture.file_name);
        // The comparison above would still pass if the drawing itself had wrong colours; these two
        // checks tie what is seen to the named constants.
        EXPECT_EQ(seen.pixels.front(), picture.background) << "the corner is the background";
        EXPECT_NE(std::find(seen.pixels.begin(), seen.pixels.end(), STATUS_TEXT_WHITE), seen.pixels.end());
    }
}

// Long enough for the codes to reach 12 bits and the table to start again
// several times.
TEST_F(ImageMagick, ReadsALongRandomImageToTheLastPixel) {
    // A fixed seed gives the same image on each run, since the standard defines this generator's
    // output exactly.
    std::mt19937 random(3);
    // The width of 300 needs both bytes of GIF's 16-bit size field (0x012C), while the height of
    // 200 fits in one.
    IndexedImage image{300, 200, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {}};
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
        image.pixels.push_back(static_cast<std::uint8_t>(random() % 4));
    }
    test::write_file(dir_ / "random.gif", encode_gif(image));
    expect_seen_as(dir_ / "random.gif", image);
}

}  // namespace
}  // namespace vistamat

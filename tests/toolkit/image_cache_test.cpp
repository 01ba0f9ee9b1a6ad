/*
 * Checks the way from a picture's file address to an OpenGL texture: decoding JPEG bytes, taking
 * the path out of the address, and keeping the finished textures. The decoding tests make their
 * pictures in memory and compare size and pixels, or expect an error with a text. The cache tests
 * need a current OpenGL context, which their fixture sets up on a private X server. There a first
 * request returns nothing, the picture is decoded in the background, and a later request for the
 * same address returns the texture.
 */
#include "toolkit/image_cache.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <thread>
#include <mutex>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace vistamat::toolkit {
namespace {

using Rgb = std::array<int, 3>;

enum class Kind { Baseline, Progressive, Subsampled, Grey, Cmyk };

// A flat-coloured JPEG made with TurboJPEG's own compressor.
std::string make_jpeg(int width, int height, Rgb colour, Kind kind = Kind::Baseline) {
    const bool cmyk = kind == Kind::Cmyk;
    const bool grey = kind == Kind::Grey;
    // Bytes per pixel in the source buffer. It has to agree with the pixel format chosen below, or
    // the compressor would misread the rows.
    const int channels = cmyk ? 4 : grey ? 1 : 3;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * channels));
    for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(channels)) {
        if (grey) {
            pixels[i] = static_cast<unsigned char>(colour[0]);
        } else if (cmyk) {
            // Stored as TurboJPEG and Adobe store CMYK: 255 means no ink.
            // No black ink, so each colour channel is the colour itself.
            for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<unsigned char>(colour[c]);
            pixels[i + 3] = 255;
        } else {
            for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<unsigned char>(colour[c]);
        }
    }
    const int format = cmyk ? TJPF_CMYK : grey ? TJPF_GRAY : TJPF_RGB;
    // Grey pictures carry no colour planes. 4:2:0 halves the colour planes in both directions,
    // while the other kinds keep them at full size.
    const int subsampling = grey ? TJSAMP_GRAY : kind == Kind::Subsampled ? TJSAMP_420 : TJSAMP_444;
    const int flags = kind == Kind::Progressive ? TJFLAG_PROGRESSIVE : 0;
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null buffer and a size of 0, TurboJPEG allocates the output itself, which is why
    // tjFree releases it. The pitch of 0 means rows without padding, as `pixels` holds them.
    const int status = tjCompress2(compressor, pixels.data(), width, 0, height, format, &jpeg, &size, subsampling, 95,
                                   flags);
    // The bytes are copied before the buffer is freed. A failed compression gives an empty string
    // and a failed expectation, because a fatal assertion cannot be used in a function that
    // returns a value.
    std::string bytes = status == 0 ? std::string(reinterpret_cast<const char*>(jpeg), size) : std::string();
    EXPECT_EQ(status, 0) << tjGetErrorStr2(compressor);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

::testing::AssertionResult all_pixels_near(const std::vector<std::uint8_t>& rgba, Rgb colour) {
    // An empty buffer passes and trailing bytes short of a pixel are ignored, so callers have to
    // check the size first.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            // JPEG loses some precision, so a channel may be off by 6: for an expected 250, 244
            // passes and 243 fails. Both operands are ints here, so the difference can be negative
            // before abs.
            if (std::abs(rgba[i + c] - colour[c]) > 6) {
                return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << c << " is "
                                                     << int{rgba[i + c]} << ", expected about " << colour[c];
            }
        }
        // Alpha has no tolerance, since JPEG stores none and the decoder has to fill it in.
        if (rgba[i + 3] != 255) return ::testing::AssertionFailure() << "pixel " << i / 4 << " is not opaque";
    }
    return ::testing::AssertionSuccess();
}

struct DecodeCase {
    const char* name;
    int width;
    int height;
    Rgb colour;
    Kind kind;
};

TEST(DecodeJpeg, GivesTheSizeAndColoursOfEveryKindOfJpeg) {
    // 4:2:0 data comes in blocks of 16x16 pixels, so the 33x17 picture takes 3x2 blocks, or 48x32
    // pixels, and the surplus must not show in the result. The other sizes also differ in width
    // and height, which would reveal swapped sides.
    const DecodeCase cases[] = {
        {"baseline", 7, 5, {255, 0, 0}, Kind::Baseline},
        {"progressive", 16, 9, {0, 0, 255}, Kind::Progressive},
        {"4:2:0 with odd sides", 33, 17, {0, 160, 60}, Kind::Subsampled},
        {"greyscale", 5, 3, {128, 128, 128}, Kind::Grey},
        {"CMYK", 6, 4, {250, 200, 20}, Kind::Cmyk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_jpeg(make_jpeg(c.width, c.height, c.colour, c.kind));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded.value().width, c.width);
        EXPECT_EQ(decoded.value().height, c.height);
        // Fatal, because the colour check that follows would accept a buffer that is too short.
        ASSERT_EQ(decoded.value().rgba.size(), static_cast<std::size_t>(c.width * c.height * 4));
        EXPECT_TRUE(all_pixels_near(decoded.value().rgba, c.colour));
    }
}

// A copy of `jpeg` whose frame header claims another size; the data that
// follows is too short for it.
std::string with_claimed_size(std::string jpeg, int width, int height) {
    // The header read here runs FF, marker, two length bytes, one precision byte, then height and
    // width, two bytes each with the high byte first. The bound keeps i + 8 inside the text.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        // C0 starts a baseline frame and C2 a progressive one.
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            // A width of 20000 is 0x4E20 and is written as 4E 20.
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(DecodeJpeg, RefusesWhatIsNotACompleteReasonableJpeg) {
    const std::string good = make_jpeg(40, 30, {10, 200, 10});
    struct Case {
        const char* name;
        std::string bytes;
        const char* said;  // part of the error, when it matters
    };
    // 20000x10 is just 200,000 pixels, so that case is about the side, while 10000x10000 is about
    // the total of 100 million. Both errors have to quote the claimed size, which shows that the
    // header was judged and not merely the short data.
    const Case cases[] = {
        {"empty", "", ""},
        {"text", "this is not a picture at all, just words", ""},
        {"start of image marker then garbage", std::string("\xFF\xD8\xFF") + std::string(200, '\x55'), ""},
        {"cut in the middle of the data", good.substr(0, good.size() / 2), ""},
        {"last bytes missing", good.substr(0, good.size() - 2), ""},
        {"wider than any side allowed", with_claimed_size(good, 20000, 10), "20000x10"},
        {"too many pixels in all", with_claimed_size(good, 10000, 10000), "10000x10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_jpeg(c.bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_FALSE(decoded.error().empty());
        // An empty `said` is found in any text, so those cases only need an error that is not
        // empty.
        EXPECT_TRUE(decoded.error().find(c.said) != std::string::npos)
            << "the error \"" << decoded.error() << "\" does not say " << c.said;
    }
}

TEST(PathOfFileUri, TakesOnlyAbsoluteLocalPaths) {
    // Percent signs are kept as written: %20 does not become a space. Scheme and host ignore case,
    // and the only host accepted is localhost or none. The case with a zero byte gives its length
    // explicitly, because a plain literal would end at that byte.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"file:///tmp/a.jpg", "/tmp/a.jpg"},
        {"file:///tmp/a%20b.jpg", "/tmp/a%20b.jpg"},
        {"file://localhost/abs", "/abs"},
        {"FILE://LocalHost/abs", "/abs"},
        {"file:///caf\xC3\xA9/100%25.jpg", "/caf\xC3\xA9/100%25.jpg"},
        {"file:///tmp/raw space #1.jpg", "/tmp/raw space #1.jpg"},
        {"http://x/a.jpg", std::nullopt},
        {"file:relative", std::nullopt},
        {"file:/tmp/a.jpg", std::nullopt},
        {"file://", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file://elsewhere/a.jpg", std::nullopt},
        {std::string_view("file:///a\0b", 12), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [uri, expected] : cases) {
        EXPECT_EQ(path_of_file_uri(uri), expected) << uri;
    }
}

// A hidden window's OpenGL context on a private X server.
class ImageCacheGl : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the server has to run before DISPLAY can name it, and GLFW looks at
        // DISPLAY when it starts.
        x_.emplace();
        ::setenv("DISPLAY", x_->name().c_str(), 1);
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "no window system";
        // GoogleTest runs TearDown even after a fatal failure in SetUp. This flag and the null
        // window tell it what there is to undo.
        glfw_ = true;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(32, 32, "image cache test", nullptr, nullptr);
        ASSERT_NE(window_, nullptr) << "no OpenGL context";
        // OpenGL calls act on the context current in the calling thread, so the test's thread is
        // the one that may touch textures.
        glfwMakeContextCurrent(window_);
    }
    void TearDown() override {
        // The window goes before GLFW is shut down. The X server is a member and outlives both.
        if (window_ != nullptr) glfwDestroyWindow(window_);
        if (glfw_) glfwTerminate();
    }

    // The folder's name has a space and a percent sign, which the address
    // carries as they are.
    std::filesystem::path folder() const { return dir_.path() / "my 100%25 pictures"; }
    // The folder is absolute and starts with a slash, so the address gets its three slashes.
    std::string uri_of(const std::string& name) const {
        return "file://" + folder().string() + "/" + name;
    }

    // Optional so that the server starts in SetUp and not when the fixture is constructed.
    std::optional<test::XServer> x_;
    test::TempDir dir_;
    bool glfw_ = false;
    GLFWwindow* window_ = nullptr;
};

// What OpenGL holds for `id`: its size and its top-left pixel.
struct Uploaded {
    int width = 0;
    int height = 0;
    Rgb first_pixel{};
};

// Needs the context current and a live texture. The size comes from OpenGL and not from the cache,
// so a wrong upload cannot hide behind a right answer.
Uploaded read_back(unsigned id) {
    glBindTexture(GL_TEXTURE_2D, id);
    Uploaded uploaded;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &uploaded.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &uploaded.height);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(uploaded.width * uploaded.height * 4));
    // Rows are written without padding, to fit a buffer of exactly width * height * 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // A texture without pixels leaves the colour at zero, and nothing is read from an empty
    // buffer.
    if (!pixels.empty()) uploaded.first_pixel = {pixels[0], pixels[1], pixels[2]};
    return uploaded;
}

// What a frame drawn a moment later sees: the picture asked for, decoded
// meanwhile.
std::optional<Texture> settled(ImageCache& cache, const std::string& uri) {
    // A picture already held is returned without waiting. Otherwise this call is what asks for the
    // decoding, so the wait has to come after it; an empty second answer means that the decoding
    // failed.
    if (auto texture = cache.get(uri)) return texture;
    cache.wait_for_decoding();
    return cache.get(uri);
}

TEST_F(ImageCacheGl, KeepsOneTexturePerAddressUntilForgotten) {
    std::filesystem::create_directory(folder());
    const std::string uri = uri_of("picture.jpg");
    std::optional<Texture> first;
    {
        // The inner scope destroys the cache while the context is still current, so its clean-up
        // can be checked afterwards.
        ImageCache cache;
        EXPECT_FALSE(settled(cache, uri).has_value()) << "no file yet";
        test::write_file(folder() / "picture.jpg", "not yet a picture");
        EXPECT_FALSE(settled(cache, uri).has_value()) << "not a picture";

        test::write_file(folder() / "picture.jpg", make_jpeg(7, 5, {255, 0, 0}));
        first = settled(cache, uri);
        ASSERT_TRUE(first.has_value()) << "failures are not remembered";
        EXPECT_NE(first->id, 0u);
        EXPECT_EQ(first->width, 7);
        EXPECT_EQ(first->height, 5);
        const Uploaded uploaded = read_back(first->id);
        EXPECT_EQ(uploaded.width, 7);
        EXPECT_EQ(uploaded.height, 5);
        EXPECT_NEAR(uploaded.first_pixel[0], 255, 6);
        EXPECT_NEAR(uploaded.first_pixel[1], 0, 6);
        EXPECT_NEAR(uploaded.first_pixel[2], 0, 6);

        // With the file gone, the answer can only come from the texture held. Plain get is used
        // because it has to be there at once, without a decoding to wait for.
        std::filesystem::remove(folder() / "picture.jpg");
        const auto again = cache.get(uri);
        ASSERT_TRUE(again.has_value()) << "the file is not read twice";
        EXPECT_EQ(again->id, first->id);

        // Size and colour both differ from the first picture, so the old texture could not pass
        // for the new one.
        test::write_file(folder() / "picture.jpg", make_jpeg(9, 4, {0, 0, 255}));
        cache.forget(uri);
        EXPECT_EQ(glIsTexture(first->id), GL_FALSE) << "forgetting deletes the texture";
        const auto second = settled(cache, uri);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->width, 9);
        EXPECT_EQ(second->height, 4);
        EXPECT_NEAR(read_back(second->id).first_pixel[2], 255, 6);
        // Keeps the second id beyond the cache's scope; the first texture is already deleted by
        // then.
        first = second;
    }
    EXPECT_EQ(glIsTexture(first->id), GL_FALSE) << "the cache deletes its textures when it goes";
    // OpenGL keeps an error until it is asked for, so this covers the calls made above as well.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The thread that asks never reads nor decodes: the picture is made on the
// cache's own thread, which then wakes the window, once per picture ready
// and never for a file that is not one.
TEST_F(ImageCacheGl, DecodesOffTheCallingThreadAndWakesOnlyForAPictureReady) {
    std::filesystem::create_directory(folder());
    test::write_file(folder() / "good.jpg", make_jpeg(8, 8, {0, 255, 0}));
    test::write_file(folder() / "broken.jpg", "not a picture");
    // Declared before the cache and so destroyed after it: the callback refers to both, and the
    // cache's thread may call it as long as the cache lives.
    std::mutex mutex;
    std::vector<std::thread::id> wakers;
    ImageCache cache([&] {
        std::lock_guard lock(mutex);
        wakers.push_back(std::this_thread::get_id());
    });
    EXPECT_FALSE(cache.get(uri_of("good.jpg")).has_value()) << "nothing is decoded while the caller waits";
    EXPECT_FALSE(cache.get(uri_of("broken.jpg")).has_value());
    // Covers both requests, so a wrong wake for the broken file would already be counted below.
    cache.wait_for_decoding();
    {
        // The lock is held in a block of its own. Kept until the later settled call, it would
        // block a wake from the cache's thread while this thread waits for that very decoding.
        std::lock_guard lock(mutex);
        // Fatal, because the next line reads the first entry.
        ASSERT_EQ(wakers.size(), 1u) << "one wake for the one picture ready";
        EXPECT_NE(wakers[0], std::this_thread::get_id());
    }
    const auto texture = cache.get(uri_of("good.jpg"));
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(texture->width, 8);
    // Asks for the broken file a second time, so the count below also covers a repeated failure.
    EXPECT_FALSE(settled(cache, uri_of("broken.jpg")).has_value());
    std::lock_guard lock(mutex);
    EXPECT_EQ(wakers.size(), 1u) << "a file that stays broken never wakes the window";
}

}  // namespace
}  // namespace vistamat::toolkit

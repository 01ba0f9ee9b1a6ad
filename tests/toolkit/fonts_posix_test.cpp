// Which fonts the Linux program finds through fontconfig, and what it does
// without them.

#include "toolkit/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vistamat::toolkit {
namespace {

// Both ends of the range count, so U+E000 and U+F8FF are private use too.
bool is_private_use(unsigned c) { return c >= 0xE000 && c <= 0xF8FF; }

// fontconfig pointed at a folder that holds only the fonts a test puts there.
class ChosenFonts : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so the template has to be a writable string and
        // not a literal.
        std::string name = (std::filesystem::temp_directory_path() / "vistamat-fonts-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        folder = name;
        std::filesystem::create_directory(folder / "fonts");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before FONTCONFIG_FILE names the file. The cache folder lies inside the test's own
        // folder and goes away with it.
        std::ofstream(folder / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
            << "<fontconfig><dir>" << (folder / "fonts").string() << "</dir><cachedir>"
            << (folder / "cache").string() << "</cachedir></fontconfig>\n";
        // Copied before setenv, which may invalidate the pointer getenv returned. An empty
        // optional means the variable was unset, which TearDown tells apart from a variable set to
        // an empty text.
        if (const char* old = std::getenv("FONTCONFIG_FILE")) saved = old;
        setenv("FONTCONFIG_FILE", (folder / "fonts.conf").c_str(), 1);
    }
    void TearDown() override {
        if (saved) {
            setenv("FONTCONFIG_FILE", saved->c_str(), 1);
        } else {
            unsetenv("FONTCONFIG_FILE");
        }
        // Symbolic links are removed without being followed, so the system's fonts stay in place.
        std::filesystem::remove_all(folder);
    }

    // Call it before load_fonts. The check comes first because a link to a missing file would be
    // created without any error.
    void provide(const std::filesystem::path& font) {
        ASSERT_TRUE(std::filesystem::exists(font)) << font;
        std::filesystem::create_symlink(font, folder / "fonts" / font.filename());
    }

    std::filesystem::path folder;
    std::optional<std::string> saved;
};

const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::filesystem::path kNotoEmoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

TEST_F(ChosenFonts, WithoutTheEmojiFontTextLoadsAndEmojiStayAsTheyAre) {
    provide(kDejaVu);
    ImFontAtlas atlas;
    auto loaded = load_fonts(atlas, 16.0f, 32.0f);
    ASSERT_TRUE(loaded.ok()) << loaded.error();

    // The variation selector after the gear goes even when there is no emoji glyph to put in its
    // place.
    EXPECT_EQ(with_emoji_glyphs("✅ OUI ⚙\uFE0F 📡"), "✅ OUI ⚙ 📡");
    for (const ImFont* font : {loaded.value().body, loaded.value().large}) {
        EXPECT_NE(font->FindGlyphNoFallback(u'É'), nullptr);
        EXPECT_TRUE(std::none_of(font->Glyphs.begin(), font->Glyphs.end(),
                                 [](const ImFontGlyph& g) { return is_private_use(g.Codepoint); }));
    }
}

// fontconfig would happily substitute the emoji font for the missing one.
TEST_F(ChosenFonts, WithoutDejaVuSansLoadingFails) {
    provide(kNotoEmoji);
    ImFontAtlas atlas;
    const auto loaded = load_fonts(atlas, 16.0f, 32.0f);
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error().find("DejaVu Sans"), std::string::npos) << loaded.error();
    // A failed load leaves the atlas without even one of the two sizes.
    EXPECT_EQ(atlas.Fonts.Size, 0);
}

}  // namespace
}  // namespace vistamat::toolkit

// The window's fonts as the program loads them: the text face at two sizes
// and the interface's emoji in colour, from the system's fonts on Linux and
// from what the program carries on Windows.

#include "toolkit/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vistamat::toolkit {
namespace {

// Each entry must differ from the others, since the first test expects as many distinct characters
// as there are entries.
constexpr std::array<const char*, 11> kEmoji{"📡", "📜", "🖼", "⚙", "❌", "☀", "🌙", "💾", "✅", "🔌", "📁"};
// Drawn in greys only by the colour font.
constexpr std::string_view kGreyEmoji = "🔌";

bool is_private_use(unsigned c) { return c >= 0xE000 && c <= 0xF8FF; }

// The one code point of a three-byte UTF-8 text, or nothing.
std::optional<ImWchar> single_bmp_character(std::string_view text) {
    // Three bytes encode U+0800 to U+FFFF, which includes the private use area. An emoji left in
    // its four-byte form, such as 📡, gives nothing here.
    if (text.size() != 3) return std::nullopt;
    // Plain char may be signed: without the step through unsigned char, a byte such as 0xE2 would
    // widen to a huge value and the mask comparisons and shifts would go wrong.
    const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
    if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return std::nullopt;
    // The lead byte gives the top four bits and the others six each. For ✅, E2 9C 85 gives 0x2000
    // | 0x700 | 0x05 = U+2705; EE 80 80 gives U+E000, the first private use character.
    return static_cast<ImWchar>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
}

class LoadedFonts : public ::testing::Test {
protected:
    void SetUp() override {
        // The context comes first because it owns the font atlas that load_fonts fills. TearDown
        // destroys both, so `fonts` and `pixels` must not be used after it.
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name keeps ImGui from reading or writing its settings file in the working folder.
        io.IniFilename = nullptr;
        auto loaded = load_fonts(*io.Fonts, 16.0f, 32.0f);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        fonts = loaded.value();
        // This also builds the atlas if that is still to be done. The pixels belong to the atlas,
        // so nothing here frees them.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Gives 0 when the emoji was not turned into exactly one three-byte character. 0 is outside
    // the private use range, so the first test reports such an emoji.
    ImWchar glyph_of(const char* emoji) const {
        return single_bmp_character(with_emoji_glyphs(emoji)).value_or(0);
    }

    // A tinted silhouette would be white wherever it is not transparent. With
    // `greys`, a clearly grey opaque pixel counts as the emoji's own colour.
    bool has_coloured_pixel(const ImFontGlyph& glyph, bool greys = false) const {
        // Texture coordinates are fractions of the atlas. Adding a half before the cast rounds to
        // the nearest pixel, so that an edge computed as 9.9999 becomes 10 and not 9.
        const int x0 = static_cast<int>(glyph.U0 * static_cast<float>(width) + 0.5f);
        const int x1 = static_cast<int>(glyph.U1 * static_cast<float>(width) + 0.5f);
        const int y0 = static_cast<int>(glyph.V0 * static_cast<float>(height) + 0.5f);
        const int y1 = static_cast<int>(glyph.V1 * static_cast<float>(height) + 0.5f);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const unsigned char* p = pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                                   static_cast<std::size_t>(x)) * 4;
                // The distance between the strongest and weakest channel is 0 for white and for
                // any grey. A pixel of (200, 160, 150) has a spread of 50 and passes as coloured.
                const int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                if (p[3] > 0 && spread >= 48) return true;
                // A white silhouette has channels of 255 and cannot pass the limit of 160. The
                // alpha limit leaves out faint edge pixels, whose colour says little.
                if (greys && p[3] >= 128 && std::max({p[0], p[1], p[2]}) <= 160) return true;
            }
        }
        return false;
    }

    Fonts fonts;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
};

TEST_F(LoadedFonts, EachEmojiBecomesItsOwnPrivateUseCharacter) {
    std::set<ImWchar> seen;
    for (const char* emoji : kEmoji) {
        const ImWchar c = glyph_of(emoji);
        EXPECT_TRUE(is_private_use(c)) << emoji;
        seen.insert(c);
    }
    // The set drops duplicates, so two emoji sharing one character would make it smaller than the
    // list.
    EXPECT_EQ(seen.size(), kEmoji.size());
}

TEST_F(LoadedFonts, OnlyEmojiAndTheVariationSelectorChange) {
    // The replacements are asked for and not written out, so the cases hold whichever private use
    // characters the loader assigns.
    const std::string check = with_emoji_glyphs("✅");
    const std::string gear = with_emoji_glyphs("⚙");
    const std::string dish = with_emoji_glyphs("📡");
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"✅ OUI", check + " OUI"},
        {"⚙\uFE0F", gear},
        {"📡 Échec ✅", dish + " Échec " + check},
        {"a\uFE0Fb", "ab"},
        {"Échec connexion", "Échec connexion"},
        {"SUCCÈS", "SUCCÈS"},
        {"● … ’", "● … ’"},
        {"", ""},
        // Invalid UTF-8: a truncated 📡, a stray continuation, a lone lead byte.
        {"\xF0\x9F\x93 x", "\xF0\x9F\x93 x"},
        {"\xA1\xE2", "\xA1\xE2"},
        {"\xFF✅", "\xFF" + check},
    };
    // Broken bytes must pass through unchanged, and must not stop a valid emoji right after them
    // from being replaced, as in the last case.
    for (const auto& c : cases) EXPECT_EQ(with_emoji_glyphs(c.text), c.expected) << c.text;
}

TEST_F(LoadedFonts, EveryEmojiIsALineHighColourGlyphInBothFonts) {
    for (const ImFont* font : {fonts.body, fonts.large}) {
        for (const char* emoji : kEmoji) {
            SCOPED_TRACE(std::string(emoji) + " at " + std::to_string(font->FontSize) + " px");
            // The plain lookup would return the fallback glyph for a missing character and hide
            // the failure; this one returns null.
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(glyph_of(emoji));
            ASSERT_NE(glyph, nullptr);
            EXPECT_TRUE(glyph->Colored);
            EXPECT_NEAR(glyph->Y1 - glyph->Y0, font->FontSize, 1.0f);
            // The advance must exceed the drawn width, which leaves a gap before whatever follows
            // the emoji.
            EXPECT_GT(glyph->AdvanceX, glyph->X1 - glyph->X0);
            EXPECT_TRUE(has_coloured_pixel(*glyph, emoji == kGreyEmoji));
        }
    }
}

TEST_F(LoadedFonts, TextFontsAreDejaVuAtBothSizesWithAccentsAndSymbols) {
    // ImGui draws with the atlas's first font unless told otherwise, so the body font has to be
    // added before the large one.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.body);
    for (const ImFont* font : {fonts.body, fonts.large}) {
        for (const ImWchar c : {u'É', u'è', u'à', u'ô', u'●', u'…', u'’', u'—'}) {
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
        }
    }
    const char* text = "Échec connexion";
    // The huge maximum width and the wrap width of 0 keep the text on one line, so the result is
    // its full width.
    const float body_width = fonts.body->CalcTextSizeA(fonts.body->FontSize, 1e6f, 0.0f, text).x;
    const float large_width = fonts.large->CalcTextSizeA(fonts.large->FontSize, 1e6f, 0.0f, text).x;
    // 32 over 16 pixels is 2. The measured widths below get more room, since single advances need
    // not scale exactly.
    EXPECT_NEAR(fonts.large->FontSize / fonts.body->FontSize, 2.0f, 0.05f);
    EXPECT_NEAR(large_width / body_width, 2.0f, 0.15f);
}

// Names of profiles and folders as stations write them: each character has
// a glyph of its own in the text font, not the replacement character.
TEST_F(LoadedFonts, LettersOfOtherAlphabetsAndTheEuroHaveTheirOwnGlyphs) {
    const struct {
        ImWchar c;
        const char* what;
    } cases[] = {
        {u'€', "euro"},          {u'£', "pound"},         {u'Ω', "Greek capital"},  {u'λ', "Greek small"},
        {u'ή', "Greek tonos"},   {u'Ж', "Cyrillic"},      {u'я', "Cyrillic small"}, {u'Ї', "Ukrainian"},
        {u'Ș', "Latin Ext-B"},   {u'ǅ', "Latin Ext-B"},   {u'ố', "Vietnamese"},     {u'„', "punctuation"},
        {u'№', "letter-like"},   {u'ő', "Latin Ext-A"},
    };
    const ImFont& font = *fonts.body;
    // Checked before the pointer is followed on the next line.
    ASSERT_NE(font.FallbackGlyph, nullptr);
    EXPECT_EQ(font.FallbackGlyph->Codepoint, 0xFFFDu) << "the fallback these must not be drawn as";
    for (const auto& c : cases) {
        const ImFontGlyph* glyph = font.FindGlyphNoFallback(c.c);
        ASSERT_NE(glyph, nullptr) << c.what << " U+" << std::hex << c.c;
        EXPECT_NE(glyph, font.FallbackGlyph) << c.what;
        // A glyph can exist and still be empty, which would leave a blank in the name.
        EXPECT_GT(glyph->X1 - glyph->X0, 0.0f) << c.what << ": visible";
    }
}

// Checks both ends of the vertex colours: emoji untinted, text in its colour.
TEST_F(LoadedFonts, AFrameDrawsEmojiUntintedBesideTintedText) {
    ImGuiIO& io = ImGui::GetIO();
    // No window backend runs in this test, so the display size has to be given by hand before
    // NewFrame.
    io.DisplaySize = ImVec2(640.0f, 480.0f);
    ImGui::NewFrame();
    // A new window without a given size stays hidden for its first frame.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(400.0f, 200.0f));
    ImGui::Begin("fonts");
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(200, 0, 0, 255));
    ImGui::TextUnformatted(with_emoji_glyphs("📡 Échec ✅").c_str());
    ImGui::PopStyleColor();
    ImGui::End();
    // The draw data that the lookup below walks through is complete only after Render.
    ImGui::Render();

    // Finds a glyph in the frame by the texture coordinates of its top-left corner. Exact
    // comparison works because ImGui copies these floats into the vertices of an unclipped glyph.
    // Nothing is returned if the glyph was not drawn.
    const auto colour_at = [](const ImFontGlyph* glyph) -> std::optional<ImU32> {
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return v.col;
            }
        }
        return std::nullopt;
    };
    // The vertex colour multiplies the texture, so full white leaves the emoji's own colours as
    // they are although red was pushed for the text.
    EXPECT_EQ(colour_at(fonts.body->FindGlyphNoFallback(glyph_of("✅"))), IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(colour_at(fonts.body->FindGlyphNoFallback(glyph_of("📡"))), IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(colour_at(fonts.body->FindGlyphNoFallback(u'É')), IM_COL32(200, 0, 0, 255));
}

}  // namespace
}  // namespace vistamat::toolkit

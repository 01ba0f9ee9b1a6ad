#include "toolkit/fonts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "toolkit/system_fonts.hpp"

namespace vistamat::toolkit {
namespace {

using system_fonts::EmojiSquare;
using system_fonts::EmojiSquares;
using system_fonts::kEmoji;
using system_fonts::TextFace;

constexpr char32_t kFirstPrivateUse = 0xE000;

// The body font carries what stations type into a profile's name or
// folders, as far as DejaVu Sans draws it: Latin-1 and Latin Extended-A and
// -B, Greek, Cyrillic (with its supplement), Latin Extended Additional
// (Vietnamese), General Punctuation, the currency signs (€), letter-like
// symbols (№, ™). Both fonts carry the interface's own Geometric Shapes,
// Miscellaneous Symbols and Dingbats, and U+FFFD so that ImGui's fallback
// for undecodable text is the replacement character rather than '?'. The
// large font draws only the top panel's buttons: Latin-1 and Latin
// Extended-A are enough there, and leaving the rest out keeps the atlas at
// half the size. Characters the font lacks are left out of the atlas. The
// atlas keeps only these pointers until it is built, hence the static
// storage.
constexpr std::array<ImWchar, 17> kBodyRanges{
    0x0020, 0x024F,  // Latin
    0x0370, 0x052F,  // Greek, Cyrillic
    0x1E00, 0x1EFF,  // Latin Extended Additional
    0x2000, 0x214F,  // punctuation, currency, letter-like symbols
    0x25A0, 0x25FF,  // geometric shapes
    0x2600, 0x26FF,  // miscellaneous symbols
    0x2700, 0x27BF,  // dingbats
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
constexpr std::array<ImWchar, 13> kLargeRanges{
    0x0020, 0x017F, 0x2000, 0x206F, 0x25A0, 0x25FF, 0x2600,
    0x26FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
};

struct Utf8 {
    std::array<char, 4> bytes{};
    std::size_t size = 0;

    constexpr std::string_view view() const { return {bytes.data(), size}; }
};

constexpr Utf8 encode(char32_t c) {
    const auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) return {{byte(c)}, 1};
    if (c < 0x800) return {{byte(0xC0 | (c >> 6)), byte(0x80 | (c & 0x3F))}, 2};
    if (c < 0x10000) {
        return {{byte(0xE0 | (c >> 12)), byte(0x80 | ((c >> 6) & 0x3F)), byte(0x80 | (c & 0x3F))}, 3};
    }
    return {{byte(0xF0 | (c >> 18)), byte(0x80 | ((c >> 12) & 0x3F)), byte(0x80 | ((c >> 6) & 0x3F)),
             byte(0x80 | (c & 0x3F))},
            4};
}

struct Replacement {
    Utf8 from;
    Utf8 to;
};

constexpr std::array<Replacement, kEmoji.size()> make_replacements() {
    std::array<Replacement, kEmoji.size()> table{};
    for (std::size_t i = 0; i < kEmoji.size(); ++i) {
        table[i] = {encode(kEmoji[i]), encode(kFirstPrivateUse + static_cast<char32_t>(i))};
    }
    return table;
}

constexpr auto kReplacements = make_replacements();
constexpr Utf8 kVariationSelector = encode(U'\uFE0F');

// Every replacement is no longer than what it replaces.
static_assert(std::all_of(kReplacements.begin(), kReplacements.end(),
                          [](const Replacement& r) { return r.to.size <= r.from.size; }));

// Bit i: emoji i sits in the atlas that load_fonts built last. The interface
// has no atlas to ask, and ImGui's fonts are process-wide anyway.
std::atomic<std::uint32_t> carried_emoji{0};

// From memory rather than by file name: ImGui asserts on a file it cannot open.
ImFont* add_text_font(ImFontAtlas& atlas, const TextFace& face, float pixels, const ImWchar* ranges) {
    ImFontConfig config;
    config.FontNo = face.index;
    std::snprintf(config.Name, sizeof config.Name, "%s, %.0f px", face.family.c_str(), static_cast<double>(pixels));
    void* data = IM_ALLOC(face.bytes.size());  // the atlas frees it
    std::memcpy(data, face.bytes.data(), face.bytes.size());
    return atlas.AddFontFromMemoryTTF(data, static_cast<int>(face.bytes.size()), pixels, &config, ranges);
}

// ---- colour emoji ----

struct EmojiLayout {
    int side;
    float advance;
    ImVec2 offset;
};

// As tall as the line, drawn from its top: the strike has its baseline at
// 101 of 128 rows, about where DejaVu Sans has it in its line, so the emoji
// sit on the text's baseline. The extra advance keeps them off their
// neighbours.
EmojiLayout emoji_layout(float font_pixels) {
    const int side = std::max(1, static_cast<int>(std::lround(font_pixels)));
    const int gap = std::max(1, side / 8);
    return {side, static_cast<float>(side + gap), ImVec2(static_cast<float>(gap / 2), 0.0f)};
}

struct ReservedGlyph {
    ImFont* font;
    std::size_t emoji;
    int rect;
};

ImWchar private_code_point(std::size_t emoji) {
    return static_cast<ImWchar>(kFirstPrivateUse + emoji);
}

// The font's own size is known only once the atlas is built, hence `pixels`.
void reserve_emoji(ImFontAtlas& atlas, ImFont& font, float pixels, const EmojiSquares& squares,
                   std::vector<ReservedGlyph>& reserved) {
    const EmojiLayout layout = emoji_layout(pixels);
    for (std::size_t i = 0; i < squares.size(); ++i) {
        if (squares[i].side == 0) continue;
        const int rect = atlas.AddCustomRectFontGlyph(&font, private_code_point(i), layout.side,
                                                      layout.side, layout.advance, layout.offset);
        reserved.push_back({&font, i, rect});
    }
}

// Box filter over premultiplied values, so that transparent pixels do not
// darken the edges; the atlas wants straight alpha, hence the division.
void paint(const EmojiSquare& source, const ImFontAtlasCustomRect& rect, unsigned char* pixels,
           int texture_width) {
    const int from = source.side;
    for (int ty = 0; ty < rect.Height; ++ty) {
        const int y0 = ty * from / rect.Height;
        const int y1 = std::max(y0 + 1, (ty + 1) * from / rect.Height);
        for (int tx = 0; tx < rect.Width; ++tx) {
            const int x0 = tx * from / rect.Width;
            const int x1 = std::max(x0 + 1, (tx + 1) * from / rect.Width);
            std::array<unsigned, 4> sum{};  // B, G, R, A
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const std::uint8_t* p = &source.bgra[static_cast<std::size_t>((y * from + x) * 4)];
                    for (int k = 0; k < 4; ++k) sum[static_cast<std::size_t>(k)] += p[k];
                }
            }
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            const auto straight = [&](unsigned channel) -> unsigned char {
                if (sum[3] == 0) return 0;
                return static_cast<unsigned char>(std::min(255u, (channel * 255 + sum[3] / 2) / sum[3]));
            };
            unsigned char* out =
                pixels + (static_cast<std::size_t>(rect.Y + ty) * static_cast<std::size_t>(texture_width) +
                          static_cast<std::size_t>(rect.X + tx)) * 4;
            out[0] = straight(sum[2]);
            out[1] = straight(sum[1]);
            out[2] = straight(sum[0]);
            out[3] = static_cast<unsigned char>((sum[3] + count / 2) / count);
        }
    }
}

// ImGui adds custom-rect glyphs as uncoloured; without this they would be
// tinted with the text colour into silhouettes.
void mark_colored(ImFont& font, ImWchar code_point) {
    for (ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Codepoint == code_point) glyph.Colored = 1;
    }
}

const Replacement* replacement_at(std::string_view rest, std::uint32_t carried) {
    for (std::size_t i = 0; i < kReplacements.size(); ++i) {
        if ((carried >> i & 1u) != 0 && rest.starts_with(kReplacements[i].from.view())) {
            return &kReplacements[i];
        }
    }
    return nullptr;
}

}  // namespace

Result<Fonts> load_fonts(ImFontAtlas& atlas, float body_pixels, float large_pixels) {
    carried_emoji.store(0);
    // Nothing is added to the atlas unless the text face was found.
    const auto faces = system_fonts::find();
    if (!faces) return Error{faces.error()};
    const TextFace& text = faces.value().text;

    const Fonts fonts{add_text_font(atlas, text, body_pixels, kBodyRanges.data()),
                      add_text_font(atlas, text, large_pixels, kLargeRanges.data())};
    if (fonts.body == nullptr || fonts.large == nullptr) return Error{"Dear ImGui refused " + text.family};

    const EmojiSquares& squares = faces.value().emoji;
    std::vector<ReservedGlyph> reserved;
    reserve_emoji(atlas, *fonts.body, body_pixels, squares, reserved);
    reserve_emoji(atlas, *fonts.large, large_pixels, squares, reserved);
    if (!atlas.Build()) return Error{"Dear ImGui could not build the font atlas"};

    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const ReservedGlyph& glyph : reserved) {
        paint(squares[glyph.emoji], *atlas.GetCustomRectByIndex(glyph.rect), pixels, width);
        mark_colored(*glyph.font, private_code_point(glyph.emoji));
    }
    atlas.TexPixelsUseColors = atlas.TexPixelsUseColors || !reserved.empty();

    std::uint32_t carried = 0;
    for (std::size_t i = 0; i < squares.size(); ++i) {
        if (squares[i].side != 0) carried |= 1u << i;
    }
    carried_emoji.store(carried);
    return fonts;
}

// Matching whole encodings byte by byte finds exactly the characters a UTF-8
// decoder would: a lead byte never occurs inside another character's
// encoding. Bytes that are not UTF-8 are copied as they are.
std::string with_emoji_glyphs(std::string_view text) {
    const std::uint32_t carried = carried_emoji.load(std::memory_order_relaxed);
    std::string out;
    out.reserve(text.size());  // replacements never lengthen the text
    std::size_t i = 0;
    while (i < text.size()) {
        // All the encodings looked for start with a lead byte of 0xE0 or more.
        if (static_cast<unsigned char>(text[i]) < 0xE0) {
            out += text[i++];
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kVariationSelector.view())) {
            i += kVariationSelector.size;
        } else if (const Replacement* r = replacement_at(rest, carried)) {
            out += r->to.view();
            i += r->from.size;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace vistamat::toolkit

/*
 * Finds the text face and the colour emoji font through fontconfig, and cuts the emoji into BGRA
 * squares with FreeType. find() loads one configuration and uses it for both lookups: first the
 * text face, whose file is read whole, then the emoji font inside rasterise_emoji(). The two
 * differ in weight: without a readable text face the call fails, while a missing or unusable emoji
 * font just leaves the squares empty. The library handles sit in unique_ptrs, so an early return
 * releases whatever was acquired before it.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "toolkit/system_fonts.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"

namespace vistamat::toolkit::system_fonts {
namespace {

// ---- fontconfig and FreeType ownership ----

template <auto Release>
struct Releaser {
    template <class T>
    void operator()(T* p) const { Release(p); }
};
using FcConfigPtr = std::unique_ptr<FcConfig, Releaser<FcConfigDestroy>>;
using FcPatternPtr = std::unique_ptr<FcPattern, Releaser<FcPatternDestroy>>;
using FtLibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, Releaser<FT_Done_FreeType>>;
using FtFacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, Releaser<FT_Done_Face>>;

struct FontFile {
    std::string path;
    int index = 0;
};

// A font may carry several family names, so each is compared, ignoring case, until fontconfig
// reports no value at index n.
bool has_family(FcPattern& match, const char* family) {
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(&match, FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
    }
    return false;
}

// fontconfig always answers with its best substitute, so a match of another
// family means the asked one is not installed.
std::optional<FontFile> find_font(FcConfig& config, const char* family) {
    const FcPatternPtr pattern{FcPatternCreate()};
    if (!pattern ||
        !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family))) {
        return std::nullopt;
    }
    // Both substitutions must come before FcFontMatch, which expects a pattern already completed
    // by the configuration's rules and the defaults.
    FcConfigSubstitute(&config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const FcPatternPtr match{FcFontMatch(&config, pattern.get(), &result)};
    FcChar8* file = nullptr;
    if (!match || !has_family(*match, family) ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return std::nullopt;
    }
    // The string belongs to `match`, which is destroyed on return, so the path is copied. The
    // index stays 0 if the pattern has none.
    FontFile found{reinterpret_cast<const char*>(file), 0};
    FcPatternGetInteger(match.get(), FC_INDEX, 0, &found.index);
    return found;
}

// ---- colour emoji ----

// The colour strike's bitmaps are wider than tall (136 × 128) with the
// drawing centred in a square, so the centred square is kept.
EmojiSquare rasterise(FT_Face face, char32_t c) {
    // A missing character would otherwise load the .notdef box.
    if (FT_Get_Char_Index(face, c) == 0 || FT_Load_Char(face, c, FT_LOAD_COLOR) != 0) return {};
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0) return {};
    const int width = static_cast<int>(bitmap.width);
    const int rows = static_cast<int>(bitmap.rows);
    const int side = std::min(width, rows);
    // For a 136 × 128 bitmap, side is 128, left is 4 and top is 0: four columns are dropped at
    // each edge.
    const int left = (width - side) / 2;
    const int top = (rows - side) / 2;
    const int stride = std::abs(bitmap.pitch);
    EmojiSquare square{side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4))};
    for (int y = 0; y < side; ++y) {
        // A negative pitch stores the bottom row first.
        const int row = bitmap.pitch >= 0 ? top + y : rows - 1 - (top + y);
        std::memcpy(&square.bgra[static_cast<std::size_t>(y * side * 4)],
                    bitmap.buffer + row * stride + left * 4, static_cast<std::size_t>(side * 4));
    }
    return square;
}

// Needs at least one fixed size, since index 0 is the starting answer; among equal heights the
// first wins.
int largest_strike(FT_Face face) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
        if (face->available_sizes[i].height > face->available_sizes[best].height) best = i;
    }
    return best;
}

EmojiSquares rasterise_emoji(FcConfig& config) {
    EmojiSquares squares{};
    const auto file = find_font(config, "Noto Color Emoji");
    FT_Library raw_library = nullptr;
    if (!file || FT_Init_FreeType(&raw_library) != 0) return squares;
    // Declared before the face so that it is destroyed after it: FT_Done_FreeType also frees the
    // library's remaining faces, and a later FT_Done_Face would free one twice.
    const FtLibraryPtr library{raw_library};
    FT_Face raw_face = nullptr;
    if (FT_New_Face(library.get(), file->path.c_str(), file->index, &raw_face) != 0) return squares;
    const FtFacePtr face{raw_face};
    // A strike must be selected before rasterise() loads any character, as bitmap glyphs come from
    // the current size.
    if (!FT_HAS_COLOR(face) || face->num_fixed_sizes < 1 ||
        FT_Select_Size(face.get(), largest_strike(face.get())) != 0) {
        return squares;
    }
    // squares[i] belongs to kEmoji[i]; a character that cannot be drawn leaves its own square
    // empty and the others unaffected.
    for (std::size_t i = 0; i < kEmoji.size(); ++i) squares[i] = rasterise(face.get(), kEmoji[i]);
    return squares;
}

}  // namespace

Result<Faces> find() {
    // A fresh configuration rather than fontconfig's global one, so that
    // FONTCONFIG_FILE is honoured on every call and nothing stays loaded.
    const FcConfigPtr config{FcInitLoadConfigAndFonts()};
    if (!config) return Error{"fontconfig could not load its configuration"};
    const auto text_file = find_font(*config, "DejaVu Sans");
    if (!text_file) return Error{"fontconfig finds no DejaVu Sans (package fonts-dejavu-core)"};
    auto text_bytes = read_whole_file(utf8_path(text_file->path));
    if (!text_bytes || text_bytes.value().empty()) return Error{"cannot read " + text_file->path};
    return Faces{TextFace{"DejaVu Sans", std::move(text_bytes).value(), text_file->index}, rasterise_emoji(*config)};
}

}  // namespace vistamat::toolkit::system_fonts

#include "publishing/default_status_pictures.hpp"

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/folder.hpp"

namespace vistamat {

namespace {

// Just the letters of the two texts, 7 rows high, each as wide as it needs
// to be so that "I" and the apostrophe do not leave holes in a word.
constexpr std::size_t GLYPH_HEIGHT = 7;

struct Glyph {
    char letter;
    std::array<std::string_view, GLYPH_HEIGHT> rows;
};

// clang-format off
constexpr std::array FONT{
    Glyph{' ', {"...", "...", "...", "...", "...", "...", "..."}},
    Glyph{'\'', {"#", "#", ".", ".", ".", ".", "."}},
    Glyph{'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    Glyph{'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    Glyph{'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    Glyph{'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    Glyph{'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    Glyph{'N', {"#...#", "##..#", "##..#", "#.#.#", "#..##", "#..##", "#...#"}},
    Glyph{'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    Glyph{'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    Glyph{'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    Glyph{'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
};
// clang-format on

constexpr bool font_is_well_formed() {
    for (const Glyph& glyph : FONT) {
        for (const std::string_view row : glyph.rows) {
            if (row.empty() || row.size() != glyph.rows[0].size()) return false;
            for (const char dot : row) {
                if (dot != '#' && dot != '.') return false;
            }
        }
    }
    return true;
}
static_assert(font_is_well_formed(), "every row of a glyph is as wide as its first, in '#' and '.'");

// Each dot of the font is SCALE × SCALE pixels, with one dot between letters.
constexpr std::size_t SCALE = 2;
constexpr std::size_t LETTER_GAP = 1;
// What a text must leave free on every side.
constexpr std::size_t MARGIN = 4;

const Glyph& glyph_of(char letter) {
    for (const Glyph& glyph : FONT) {
        if (glyph.letter == letter) return glyph;
    }
    throw std::invalid_argument(std::string("police des images de statut : pas de « ") + letter + " »");
}

std::size_t width_in_dots(const std::vector<const Glyph*>& glyphs) {
    std::size_t width = 0;
    for (const Glyph* glyph : glyphs) width += glyph->rows[0].size();
    return width + LETTER_GAP * (glyphs.size() - 1);
}

}  // namespace

IndexedImage draw_status_picture(std::string_view text, Rgb background) {
    if (text.empty()) throw std::invalid_argument("image de statut sans texte");
    std::vector<const Glyph*> glyphs;
    for (const char letter : text) glyphs.push_back(&glyph_of(letter));

    const std::size_t width = width_in_dots(glyphs) * SCALE;
    const std::size_t height = GLYPH_HEIGHT * SCALE;
    if (width + 2 * MARGIN > STATUS_PICTURE_WIDTH || height + 2 * MARGIN > STATUS_PICTURE_HEIGHT) {
        throw std::invalid_argument("« " + std::string(text) + " » ne tient pas dans une image de statut");
    }

    IndexedImage image{STATUS_PICTURE_WIDTH, STATUS_PICTURE_HEIGHT, {background, STATUS_TEXT_WHITE}, {}};
    image.pixels.assign(std::size_t{image.width} * image.height, 0);
    const auto paint = [&](std::size_t x, std::size_t y) {
        for (std::size_t dy = 0; dy < SCALE; ++dy) {
            for (std::size_t dx = 0; dx < SCALE; ++dx) image.pixels[(y + dy) * image.width + x + dx] = 1;
        }
    };

    std::size_t left = (image.width - width) / 2;
    const std::size_t top = (image.height - height) / 2;
    for (const Glyph* glyph : glyphs) {
        for (std::size_t row = 0; row < GLYPH_HEIGHT; ++row) {
            const std::string_view dots = glyph->rows[row];
            for (std::size_t column = 0; column < dots.size(); ++column) {
                if (dots[column] == '#') paint(left + column * SCALE, top + row * SCALE);
            }
        }
        left += (glyph->rows[0].size() + LETTER_GAP) * SCALE;
    }
    return image;
}

Result<std::vector<std::string>> missing_status_pictures(const std::filesystem::path& status_folder) {
    std::vector<std::string> missing;
    auto folder = Folder::open_inside(status_folder);
    if (!folder) {
        // Only to tell a folder not made yet from one refused: nothing is
        // read through what this looks at.
        std::error_code error;
        if (std::filesystem::symlink_status(status_folder, error).type() != std::filesystem::file_type::not_found) {
            return Error{folder.error()};
        }
        for (const auto& picture : DEFAULT_STATUS_PICTURES) missing.emplace_back(picture.file_name);
        return missing;
    }
    for (const auto& picture : DEFAULT_STATUS_PICTURES) {
        const auto entry = folder.value().examine(picture.file_name);
        if (!entry) return Error{entry.error()};
        if (entry.value().kind == EntryKind::Missing) missing.emplace_back(picture.file_name);
    }
    return missing;
}

Result<std::vector<std::string>> make_default_status_pictures(const std::filesystem::path& status_folder) {
    auto folder = Folder::open_inside(status_folder, Folder::Create::Yes);
    if (!folder) return Error{folder.error()};

    // Refused before anything is written, so that the operator sees what is
    // wrong in the folder rather than half of a set.
    std::vector<DefaultStatusPicture> wanted;
    for (const auto& picture : DEFAULT_STATUS_PICTURES) {
        const auto entry = folder.value().examine(picture.file_name);
        if (!entry) return Error{entry.error()};
        const EntryKind kind = entry.value().kind;
        if (kind == EntryKind::Missing) {
            wanted.push_back(picture);
        } else if (kind != EntryKind::Regular) {
            return Error{folder.value().shown(picture.file_name) + " " + std::string(refusal_reason(kind)) + " : refusé"};
        }
    }

    std::vector<std::string> made;
    for (const auto& picture : wanted) {
        int code = 0;
        const std::string gif = encode_gif(draw_status_picture(picture.text, picture.background));
        // Never replaces: whatever took the name since it was looked at (the
        // operator's picture, a link) stays, and is not counted as made.
        const auto created = create_file_whole(folder.value(), picture.file_name, gif, 0644, &code);
        if (created) {
            made.emplace_back(picture.file_name);
        } else if (code != EEXIST) {
            // The one made before stays: it is whole, and the operator is
            // told it is there.
            return Error{made.empty() ? created.error() : made.front() + " créée ; " + created.error()};
        }
    }
    return made;
}

}  // namespace vistamat

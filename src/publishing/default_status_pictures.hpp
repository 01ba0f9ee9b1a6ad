#pragma once

// Status pictures for a station that has none yet: a green one reading
// "EN L'AIR" and a red one reading "HORS ANTENNE", in white, drawn by the
// program itself so that a new station can mark its servers on air at once.
// They are only a start: the operator's own pictures always win, and
// nothing here ever replaces a file that is there.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/gif_writer.hpp"
#include "util/result.hpp"

namespace vistamat {

struct DefaultStatusPicture {
    std::string_view file_name;  // in the station's status folder
    std::string_view text;
    Rgb background;
};

inline constexpr std::uint16_t STATUS_PICTURE_WIDTH = 160;
inline constexpr std::uint16_t STATUS_PICTURE_HEIGHT = 48;
inline constexpr Rgb STATUS_TEXT_WHITE{255, 255, 255};
inline constexpr DefaultStatusPicture DEFAULT_ON_AIR_PICTURE{"OnAir.gif", "EN L'AIR", {0, 128, 0}};
inline constexpr DefaultStatusPicture DEFAULT_OFF_AIR_PICTURE{"OffAir.gif", "HORS ANTENNE", {192, 0, 0}};
inline constexpr std::array DEFAULT_STATUS_PICTURES{DEFAULT_ON_AIR_PICTURE, DEFAULT_OFF_AIR_PICTURE};

// `text` in white, centred on `background`, STATUS_PICTURE_WIDTH ×
// STATUS_PICTURE_HEIGHT; colour 0 is the background, 1 the text. A letter
// the built-in font lacks, or a text that does not fit with a margin, is a
// programming error and throws std::invalid_argument.
IndexedImage draw_status_picture(std::string_view text, Rgb background);

// The file names of DEFAULT_STATUS_PICTURES with nothing at all at them, in
// that order; both when the folder itself is not there yet. A name taken by
// anything (a link, a folder) is not missing: the stream says why it will
// not send it. Nothing is created.
Result<std::vector<std::string>> missing_status_pictures(const std::filesystem::path& status_folder);

// Writes each missing default picture into `status_folder` (created if
// need be) and gives the names it made, in the order of
// DEFAULT_STATUS_PICTURES; empty when both were there. A file already at a
// name is kept, even one that appears while this runs. A link, a folder or
// anything but a regular file at either name is refused before anything
// is written, as is a status folder that is a link. Blocks on the disk:
// not for the window's thread.
Result<std::vector<std::string>> make_default_status_pictures(const std::filesystem::path& status_folder);

}  // namespace vistamat

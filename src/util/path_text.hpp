#pragma once

// Text inside the program is UTF-8, paths included. std::filesystem::path
// built from a std::string reads it in the system's narrow encoding, which
// on Windows is the ANSI code page, not UTF-8: "Émission" would name
// another file. Every path made from text (the settings, a file name found
// in a folder) and every path shown as text goes through these two.

#include <filesystem>
#include <string>
#include <string_view>

namespace vistamat {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vistamat

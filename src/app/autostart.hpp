#pragma once

// Starting the program with the desktop session: an XDG autostart entry
// (~/.config/autostart/vistamat.desktop) that runs it on one station folder.
// It belongs to the user, not to Config.xml.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat {

// The entry's text: runs `program` with --station `station`, both quoted
// as the desktop entry format requires, so that any folder name survives.
std::string autostart_entry(const std::filesystem::path& program, const std::filesystem::path& station);

// `argument` as one argument of a desktop entry's Exec key (quoting, then
// the string escapes of the file format).
std::string desktop_exec_argument(std::string_view argument);

// "~/.config/autostart/vistamat.desktop" for the user running the program,
// honouring XDG_CONFIG_HOME when it is an absolute path, as the desktop does.
Result<std::filesystem::path> user_autostart_file();

class Autostart {
public:
    // `file` empty: the user has nowhere to keep the entry.
    Autostart(std::filesystem::path file, std::filesystem::path program, std::filesystem::path station)
        : file_(std::move(file)), program_(std::move(program)), station_(std::move(station)) {}

    const std::filesystem::path& file() const { return file_; }
    // True when the entry exists and starts this program on this station.
    bool enabled() const;
    // Writes the entry (atomically, making ~/.config/autostart if needed).
    Result<void> enable() const;
    // Removes the entry; absent already is fine.
    Result<void> disable() const;

private:
    std::filesystem::path file_;
    std::filesystem::path program_;
    std::filesystem::path station_;
};

}  // namespace vistamat

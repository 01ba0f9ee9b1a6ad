#pragma once

// Starting the program with the desktop session on one station folder: on
// Linux an XDG autostart entry (~/.config/autostart/vistamat.desktop), on
// Windows a value of the user's Run key. It belongs to the user, not to
// Config.xml.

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

// `argument` quoted for a Windows command line, so that the C runtime's
// split gives it back whole (spaces, quotes, trailing backslashes).
std::string windows_command_argument(std::string_view argument);

// The Run key's value: runs `program` with --station `station`.
std::string autostart_command(const std::filesystem::path& program, const std::filesystem::path& station);

// Where the entry lives for the user running the program. On Linux,
// "~/.config/autostart/vistamat.desktop", honouring XDG_CONFIG_HOME when it
// is an absolute path, as the desktop does. On Windows, the registry value
// "HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run\Vistamat",
// named like a path: the key under HKEY_CURRENT_USER, then the value's name.
Result<std::filesystem::path> user_autostart_file();

class Autostart {
public:
    // `file` as user_autostart_file gives it; empty: the user has nowhere
    // to keep the entry.
    Autostart(std::filesystem::path file, std::filesystem::path program, std::filesystem::path station)
        : file_(std::move(file)), program_(std::move(program)), station_(std::move(station)) {}

    const std::filesystem::path& file() const { return file_; }
    // True when the entry exists and starts this program on this station.
    bool enabled() const;
    // Writes the entry (on Linux atomically, making ~/.config/autostart if
    // needed).
    Result<void> enable() const;
    // Removes the entry; absent already is fine.
    Result<void> disable() const;

private:
    std::filesystem::path file_;
    std::filesystem::path program_;
    std::filesystem::path station_;
};

}  // namespace vistamat

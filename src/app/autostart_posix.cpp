/*
 * Keeps the autostart entry as a file in the user's configuration folder. The path comes from
 * user_autostart_file; enable writes there the text autostart_entry builds, and enabled compares
 * the file with that same text, so the file is the only record of the setting. disable deletes it.
 */
#include <cstdlib>

#include "app/autostart.hpp"
#include "config/user_files.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

namespace {

// A line break in a key's value would end it: such a folder cannot be
// written in an entry, and none is written.
bool fits_one_line(const std::string& text) { return text.find_first_of("\n\r") == std::string::npos; }

}  // namespace

Result<std::filesystem::path> user_autostart_file() {
    // An empty or relative value is passed over: with "conf", the entry goes under ~/.config.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return utf8_path(config) / "autostart" / "vistamat.desktop";
    }
    auto home = user_home_folder();
    if (!home) return Error{home.error()};
    return home.value() / ".config" / "autostart" / "vistamat.desktop";
}

bool Autostart::enabled() const {
    if (file_.empty()) return false;
    auto text = read_whole_file(file_, 1 << 16);
    // The whole text must match, so an entry for another station, or one edited by hand, counts as
    // not enabled.
    return text && text.value() == autostart_entry(program_, station_);
}

Result<void> Autostart::enable() const {
    if (file_.empty()) return Error{"pas de dossier de démarrage automatique sans compte utilisateur"};
    if (!fits_one_line(path_text(program_)) || !fits_one_line(path_text(station_))) {
        return Error{"le chemin du dossier de la station contient un saut de ligne"};
    }
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return Error{path_text(file_.parent_path()) + " : " + os_error_text(error.value())};
    auto written = replace_file(file_, autostart_entry(program_, station_));
    if (!written) return Error{path_text(file_) + " : " + written.error()};
    return {};
}

Result<void> Autostart::disable() const {
    if (file_.empty()) return {};
    std::error_code error;
    // Removing an absent file sets no error, so disabling twice succeeds.
    std::filesystem::remove(file_, error);
    if (error) return Error{path_text(file_) + " : " + os_error_text(error.value())};
    return {};
}

}  // namespace vistamat

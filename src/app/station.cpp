/*
 * Builds a station's paths from one folder: at() checks and normalizes it, then the private
 * constructor derives the file names from it.
 */
#include "app/station.hpp"

#include "config/config.hpp"
#include "app/autostart.hpp"
#include "config/server_pins.hpp"
#include "util/path_text.hpp"

namespace vistamat {

UserFiles UserFiles::of_current_user() {
    // Without an account entry there is nowhere to keep pins (none apply)
    // nor an autostart entry.
    auto pins = PinFile::for_current_user();
    auto autostart = user_autostart_file();
    return UserFiles{pins ? pins.value().path() : std::filesystem::path(),
                     autostart ? autostart.value() : std::filesystem::path()};
}

Result<Station> Station::at(const std::filesystem::path& folder) { return at(folder, UserFiles::of_current_user()); }

Result<Station> Station::at(const std::filesystem::path& folder, UserFiles user) {
    if (!folder.is_absolute()) {
        return Error{"le dossier de la station doit être un chemin absolu : " + path_text(folder)};
    }
    // Works on the text alone, without asking the disk: "/a/./b/../c" becomes "/a/c" even if b is
    // a link.
    return Station(folder.lexically_normal(), std::move(user));
}

// files_ is built from folder_, not from the moved-from parameter, so folder_ must stay declared
// before files_.
Station::Station(std::filesystem::path folder, UserFiles user)
    : folder_(std::move(folder)),
      files_{folder_ / "Status", folder_ / "LastImage", std::move(user.pin_file), folder_ / "state"},
      autostart_file_(std::move(user.autostart_file)) {}

std::filesystem::path Station::config_file() const { return folder_ / CONFIG_FILE_NAME; }

}  // namespace vistamat

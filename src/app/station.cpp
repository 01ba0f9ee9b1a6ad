#include "app/station.hpp"

#include "config/config.hpp"
#include "config/server_pins.hpp"

namespace vistamat {

Result<Station> Station::at(const std::filesystem::path& folder) {
    // Without an account entry there is nowhere to keep pins: none apply.
    auto pins = PinFile::for_current_user();
    return at(folder, pins ? pins.value().path() : std::filesystem::path());
}

Result<Station> Station::at(const std::filesystem::path& folder, std::filesystem::path pin_file) {
    if (!folder.is_absolute()) {
        return Error{"le dossier de la station doit être un chemin absolu : " + folder.string()};
    }
    return Station(folder.lexically_normal(), std::move(pin_file));
}

Station::Station(std::filesystem::path folder, std::filesystem::path pin_file)
    : folder_(std::move(folder)), files_{folder_ / "Status", folder_ / "LastImage", std::move(pin_file)} {}

std::filesystem::path Station::config_file() const { return folder_ / CONFIG_FILE_NAME; }

}  // namespace vistamat

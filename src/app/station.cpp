#include "app/station.hpp"

#include "config/config.hpp"

namespace vistamat {

Result<Station> Station::at(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        return Error{"le dossier de la station doit être un chemin absolu : " + folder.string()};
    }
    return Station(folder.lexically_normal());
}

Station::Station(std::filesystem::path folder)
    : folder_(std::move(folder)), files_{folder_ / "Status", folder_ / "LastImage"} {}

std::filesystem::path Station::config_file() const { return folder_ / CONFIG_FILE_NAME; }

}  // namespace vistamat

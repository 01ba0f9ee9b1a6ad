#pragma once

// The files of its station that a stream reads and writes, named by whoever
// starts it, so that streams never depend on the process's current folder.

#include <cstddef>
#include <filesystem>
#include <string>

#include "config/slot.hpp"

namespace vistamat {

struct StationFiles {
    // OnAir.gif and OffAir.gif, the operator's own pictures.
    std::filesystem::path status_folder;
    // Where each stream leaves a copy of the last picture it published.
    std::filesystem::path preview_folder;

    // The servers the user trusts by their key (see server_pins.hpp): the
    // user's, not the station's, but named here like the rest so that
    // nothing below reads the home folder on its own. Empty: no pins.
    std::filesystem::path pin_file;

    // What the station keeps for itself across restarts: which pictures
    // went out from each watched folder, and the journal of a publication
    // under way.
    std::filesystem::path state_folder;

    // "Ftp{n}.jpg" in the preview folder.
    std::filesystem::path preview(Slot slot) const {
        return preview_folder / ("Ftp" + std::to_string(slot.number()) + ".jpg");
    }

    bool operator==(const StationFiles&) const = default;
};

}  // namespace vistamat

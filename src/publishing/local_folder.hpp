#pragma once

// What is wrong with a stream's local folder, in the operator's words.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vistamat {

// Nothing when `folder` can be listed; otherwise why not, naming it:
// "Dossier local « /home/radio/sstv » introuvable".
std::optional<std::string> local_folder_problem(const std::filesystem::path& folder);

// What a settings check finds: whether the folder can serve as a stream's
// local folder, which also takes writing (the archive sub-folder, the
// published list).
struct LocalFolderCheck {
    enum class Kind : std::uint8_t { Ready, Missing, Unusable };
    Kind kind = Kind::Ready;
    // Ready: "lisible et modifiable"; otherwise what is wrong, without the
    // folder's name.
    std::string detail;
    bool operator==(const LocalFolderCheck&) const = default;
};
LocalFolderCheck check_local_folder(const std::filesystem::path& folder);

}  // namespace vistamat

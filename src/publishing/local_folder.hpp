#pragma once

// What is wrong with a stream's local folder, in the operator's words.

#include <filesystem>
#include <optional>
#include <string>

namespace vistamat {

// Nothing when `folder` can be listed; otherwise why not, naming it:
// "Dossier local « /home/radio/sstv » introuvable".
std::optional<std::string> local_folder_problem(const std::filesystem::path& folder);

}  // namespace vistamat

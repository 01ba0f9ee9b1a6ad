/*
 * Stands in for the folder dialog where the system has none: opening always fails with an error.
 */
#include "toolkit/folder_dialog.hpp"

namespace vistamat::toolkit {

struct FolderDialog::Shared {};

bool FolderDialog::available() { return false; }

Result<FolderDialog> FolderDialog::open(const std::string&, const std::filesystem::path&, std::function<void()>) {
    return Error{"ce système n'a pas de sélecteur de dossiers"};
}

// No dialog can open here, so no answer ever comes.
std::optional<Result<FolderChoice>> FolderDialog::take_answer() { return std::nullopt; }

}  // namespace vistamat::toolkit

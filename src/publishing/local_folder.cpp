#include "publishing/local_folder.hpp"

#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

std::optional<std::string> local_folder_problem(const std::filesystem::path& folder) {
    if (folder.empty()) return "Dossier local non renseigné (DossierLocal vide)";
    const std::string named = "Dossier local « " + utf8::replace_invalid(path_text(folder)) + " »";
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found) return named + " introuvable";
    if (error) return named + " illisible : " + os_error_text(error.value());
    if (status.type() != std::filesystem::file_type::directory) return named + " : ce n'est pas un dossier";
    std::filesystem::directory_iterator listing(folder, error);
    if (error) return named + " illisible : " + os_error_text(error.value());
    return std::nullopt;
}

}  // namespace vistamat

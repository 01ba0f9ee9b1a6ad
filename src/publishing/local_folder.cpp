/*
 * Probes a folder through the file system and puts the first obstacle found into French words.
 * Both functions test in the same order: empty path, missing, unreadable status, not a directory,
 * then listing. local_folder_problem stops there, while check_local_folder goes on to create a
 * trial file.
 */
#include "publishing/local_folder.hpp"

#include "util/atomic_file.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

std::optional<std::string> local_folder_problem(const std::filesystem::path& folder) {
    if (folder.empty()) return "Dossier local non renseigné (DossierLocal vide)";
    const std::string named = "Dossier local « " + utf8::replace_invalid(path_text(folder)) + " »";
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    // Tested before error, because status may set error for a missing path too, which would then
    // be reported as "illisible".
    if (status.type() == std::filesystem::file_type::not_found) return named + " introuvable";
    if (error) return named + " illisible : " + os_error_text(error.value());
    if (status.type() != std::filesystem::file_type::directory) return named + " : ce n'est pas un dossier";
    // status can succeed on a folder whose contents may not be read; constructing the iterator
    // opens it and reveals that.
    std::filesystem::directory_iterator listing(folder, error);
    if (error) return named + " illisible : " + os_error_text(error.value());
    return std::nullopt;
}

// An empty path and an absent folder both give Missing; whatever exists but cannot serve gives
// Unusable.
LocalFolderCheck check_local_folder(const std::filesystem::path& folder) {
    using Kind = LocalFolderCheck::Kind;
    if (folder.empty()) return {Kind::Missing, "non renseigné"};
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    if (status.type() == std::filesystem::file_type::not_found) return {Kind::Missing, "introuvable"};
    if (error) return {Kind::Unusable, "illisible : " + os_error_text(error.value())};
    if (status.type() != std::filesystem::file_type::directory) return {Kind::Unusable, "ce n'est pas un dossier"};
    auto opened = Folder::open(folder);
    if (!opened) return {Kind::Unusable, "illisible : " + opened.error()};
    if (auto names = opened.value().names(); !names) return {Kind::Unusable, "illisible : " + names.error()};
    // Permission bits do not tell (ACLs, a read-only mount, a network
    // share): a file made and removed does.
    const std::string trial = detail::temporary_name("vistamat-essai");
    // made lives only as long as this if statement, so what it holds is released before the trial
    // file is removed.
    if (auto made = opened.value().open_append(trial, 0600); !made) {
        return {Kind::Unusable, "non modifiable : les images publiées ne pourront pas y être rangées (" +
                                    made.error() + ")"};
    }
    (void)opened.value().remove(trial);
    return {Kind::Ready, "lisible et modifiable"};
}

}  // namespace vistamat

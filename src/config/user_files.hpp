#pragma once

// Where the program keeps what belongs to the user rather than to one
// station: the password key and the servers trusted by their key. The home
// folder comes from the account database, not from $HOME, so that a
// program started with a borrowed environment (sudo) never reads or writes
// another account's files.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/folder.hpp"
#include "util/result.hpp"

namespace vistamat {

// The user's home folder. Fails when the account has no entry.
Result<std::filesystem::path> user_home_folder();

// "~/.local/share/vistamat". Fails when the account has no entry.
Result<std::filesystem::path> user_data_folder();

// Creates every missing folder of `folder` with owner-only access; an
// existing one is left as it is.
Result<void> make_private_folders(const std::filesystem::path& folder);

// Whether `folder` may hold a file only the user should change: owned by
// the user (or root, as for the folders above a home) and writable by no
// group or other account. A missing folder passes: it will be made
// private. A refusal starts with `refused` ("clé de mots de passe
// refusée") and says how to fix it; a folder that cannot be examined is
// named as `named` says ("dossier de la clé de mots de passe").
Result<void> check_private_folder(const std::filesystem::path& folder, std::string_view refused,
                                  std::string_view named);

// What a file that decides whom to trust must be, and how a refusal reads.
struct PrivateFileRules {
    std::string_view refused;  // "clé de mots de passe refusée"
    std::string_view named;    // "clé de mots de passe", for a system error
    mode_t forbidden;          // permission bits no other account may have
    std::string_view loose;    // "est accessible à d'autres comptes"
};

// Opens the user's file at `path` as ssh reads a private key: its folder
// passes check_private_folder, and the file is no link, a regular file of
// the user's without the `forbidden` bits. Nothing when it does not exist.
Result<std::optional<OpenedFile>> open_private_file(const std::filesystem::path& path, const PrivateFileRules& rules,
                                                    std::string_view folder_named);

}  // namespace vistamat

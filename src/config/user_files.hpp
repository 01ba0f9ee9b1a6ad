#pragma once

// Where the program keeps what belongs to the user rather than to one
// station: the password key and the servers trusted by their key. The home
// folder comes from the account database, not from $HOME, so that a
// program started with a borrowed environment (sudo) never reads or writes
// another account's files.

#include <filesystem>
#include <string_view>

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

}  // namespace vistamat

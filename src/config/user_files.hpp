#pragma once

// Where the program keeps what belongs to the user rather than to one
// station: the password key and the servers trusted by their key. The home
// folder comes from the account database, not from $HOME, so that a
// program started with a borrowed environment (sudo) never reads or writes
// another account's files.

#include <filesystem>

#include "util/result.hpp"

namespace vistamat {

// The user's home folder. Fails when the account has no entry.
Result<std::filesystem::path> user_home_folder();

// "~/.local/share/vistamat". Fails when the account has no entry.
Result<std::filesystem::path> user_data_folder();

// Creates every missing folder of `folder` with owner-only access; an
// existing one is left as it is.
Result<void> make_private_folders(const std::filesystem::path& folder);

}  // namespace vistamat

#pragma once

// Where the program keeps what belongs to the user rather than to one
// station: the password key and the servers trusted by their key.
//
// On Linux the home folder comes from the account database, not from $HOME,
// so that a program started with a borrowed environment (sudo) never reads
// or writes another account's files; ownership and permission bits say
// whether a file is the user's alone. On Windows the folders are the
// account's known folders (from its profile, not from %APPDATA% or
// %USERPROFILE%), and what is under them is protected by the profile's
// access control list, which files and folders made there inherit: the
// owner and mode checks below have nothing to look at and pass. A link
// (reparse point) in place of a file is refused on both.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/folder.hpp"
#include "util/result.hpp"

namespace vistamat {

// The user's home folder (on Windows, the profile folder). Fails when the
// account has no entry.
Result<std::filesystem::path> user_home_folder();

// "$XDG_DATA_HOME/vistamat", else "~/.local/share/vistamat" on Linux, "%APPDATA%\Vistamat" (the roaming
// application data) on Windows. Fails when the account has no entry.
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
    std::string_view refused;           // "clé de mots de passe refusée"
    std::string_view named;             // "clé de mots de passe", for a system error
    std::filesystem::perms forbidden;   // permission bits no other account may have
    std::string_view loose;             // "est accessible à d'autres comptes"
};

// Opens the user's file at `path` as ssh reads a private key: its folder
// passes check_private_folder, and the file is no link, a regular file of
// the user's without the `forbidden` bits. Nothing when it does not exist.
Result<std::optional<OpenedFile>> open_private_file(const std::filesystem::path& path, const PrivateFileRules& rules,
                                                    std::string_view folder_named);

// Whether the opened file at `path` is the user's, without the `forbidden`
// bits: open_private_file's last check, the part each system does its own
// way.
Result<void> check_private_file(const std::filesystem::path& path, const EntryInfo& info,
                                const PrivateFileRules& rules);

// Leaves `file` readable and writable by the user alone (mode 0600), as a
// file made by hand may not have been.
Result<void> make_owner_only(const std::filesystem::path& file);

}  // namespace vistamat

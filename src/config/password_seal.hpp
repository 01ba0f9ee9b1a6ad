#pragma once

// The system's part of PasswordVault: how this system turns a password into
// protected bytes and back. password.cpp adds the mark and the Base64 text
// around them; password_seal_posix.cpp keeps a key in a file,
// password_seal_windows.cpp asks Windows (DPAPI) for the user's account.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vistamat::password_seal {

// Where the current user's key file is; empty where the system keeps the
// key itself.
Result<std::filesystem::path> current_user_key_file();

// `plain` (never empty) protected, the key made on first use.
Result<std::vector<unsigned char>> seal(const std::filesystem::path& key_file, std::string_view plain);

// The password in what seal gave, or why it cannot be had. Never creates
// the key.
Result<std::string> unseal(const std::filesystem::path& key_file, std::vector<unsigned char>& sealed);

// Whether the key can be used.
Result<void> check_key(const std::filesystem::path& key_file);

// See PasswordVault::mismatch_reason.
std::string mismatch_reason(const std::filesystem::path& key_file);

}  // namespace vistamat::password_seal

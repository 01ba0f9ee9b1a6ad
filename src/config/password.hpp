#pragma once

// Passwords are stored in Config.xml in a protected form, so the file can be
// shown, copied or backed up without giving the FTP passwords away. How they
// are protected depends on the system, and the form says which:
//
//   vistamat:v1:BASE64      Linux: sealed (ChaCha20-Poly1305) under a random
//                           key in a file only the user can read. The key is
//                           refused, as ssh refuses a loose private key,
//                           when another account could read or replace it.
//   vistamat:dpapi1:BASE64  Windows: a DPAPI blob for the user's account
//                           (CryptProtectData), which only that account, on
//                           that machine or in its roaming profile, opens.
//
// A value that cannot be opened (key missing or refused, another account's
// or machine's key, a value protected on the other system, a damaged text)
// is kept as it was stored, so that a save never loses it (see FtpProfile).

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat {

// The prefixes of protected values. Base64 has no ':' so no encoded text can
// be mistaken for a mark; a value with neither is a plain password typed by
// hand.
inline constexpr std::string_view KEY_FILE_PASSWORD_MARK = "vistamat:v1:";
inline constexpr std::string_view DPAPI_PASSWORD_MARK = "vistamat:dpapi1:";
// The one protect() writes on this system.
extern const std::string_view PROTECTED_PASSWORD_MARK;

class PasswordVault {
public:
    // `key_file` is where the key is kept on a system that keeps one in a
    // file; elsewhere it is not used.
    explicit PasswordVault(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    // The vault of the user running the program. On Linux its key lives under
    // the home folder given by the account database (environment variables
    // are not consulted), and this fails when the account has no entry. On
    // Windows the account's own protection is used and there is no key file.
    static Result<PasswordVault> for_current_user();

    // Empty on Windows.
    const std::filesystem::path& key_file() const { return key_file_; }

    // The protected form of `plain`, creating the key on first use. The empty
    // password stays empty: there is nothing to hide and no key is needed.
    Result<std::string> protect(std::string_view plain) const;

    // The password behind a stored value, or why it cannot be had. A value
    // without a mark is a plain password and is given as it is. Never
    // creates the key.
    Result<std::string> open(std::string_view stored) const;
    // Whether the key can be used: present, and safe from other accounts.
    // Always so on Windows, where the system keeps the key.
    Result<void> check_key() const;
    // open's password, or the empty one.
    std::string reveal(std::string_view stored) const;

    // Why values of this system's form still do not open once check_key
    // passes: they were protected for another account or machine, or are
    // damaged. Names the key file where there is one.
    std::string mismatch_reason() const;

private:
    std::filesystem::path key_file_;
};

}  // namespace vistamat

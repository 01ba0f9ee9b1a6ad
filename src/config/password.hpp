#pragma once

// Passwords are stored in Config.xml encrypted under a random key that lives
// in a file only the user can read, so the file can be shown, copied or
// backed up without giving the FTP passwords away. The key is refused, as
// ssh refuses a loose private key, when another account could read or
// replace it. A value that cannot be opened (key missing or refused,
// another account's or machine's key, a damaged text) is kept as it was
// stored, so that a save never loses it (see FtpProfile).

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat {

// Prefix of a protected value. Base64 has no ':' so no encoded text can be
// mistaken for the mark; a value without it is a plain password typed by hand.
inline constexpr std::string_view PROTECTED_PASSWORD_MARK = "vistamat:v1:";

class PasswordVault {
public:
    explicit PasswordVault(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

    // The vault of the user running the program, with its key under the home
    // folder given by the account database (environment variables are not
    // consulted). Fails when the account has no entry.
    static Result<PasswordVault> for_current_user();

    const std::filesystem::path& key_file() const { return key_file_; }

    // The protected form of `plain`, creating the key on first use. The empty
    // password stays empty: there is nothing to hide and no key is needed.
    Result<std::string> protect(std::string_view plain) const;

    // The password behind a stored value, or why it cannot be had. A value
    // without the mark is a plain password and is given as it is. Never
    // creates the key.
    Result<std::string> open(std::string_view stored) const;
    // Whether the key can be used: present, and safe from other accounts.
    Result<void> check_key() const;
    // open's password, or the empty one.
    std::string reveal(std::string_view stored) const;

private:
    std::filesystem::path key_file_;
};

}  // namespace vistamat

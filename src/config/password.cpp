/*
 * Turns FTP passwords into the marked text kept in Config.xml and back again. On the way out, the
 * system's seal yields raw bytes, which become Base64 behind this system's mark; on the way in,
 * the mark decides whether a value is unsealed, refused with a reason or taken as plain text. The
 * vault holds just a key file path, so the key is looked up anew by each call that needs it.
 */
#include "config/password.hpp"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "config/password_seal.hpp"

namespace vistamat {

namespace {

std::string base64_encode(const std::vector<unsigned char>& data) {
    // Four characters for every three bytes begun: 44 bytes give 4 * 15 = 60. The NUL that
    // EVP_EncodeBlock adds falls on the string's own terminator.
    std::string text(4 * ((data.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> data(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    // With one '=', 60 characters decode to 45 bytes, of which 44 are kept.
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // Keeps the unsigned subtraction below from wrapping to a huge size.
    if (static_cast<std::size_t>(n) < padding) return std::nullopt;
    data.resize(static_cast<std::size_t>(n) - padding);
    return data;
}

// A station folder moves between machines with its Config.xml, across
// systems too: a value the other system protected cannot be opened here,
// but it is still a password, not one typed by hand, and is kept as such.
struct ForeignForm {
    std::string_view mark;
    std::string_view why;  // why it stays shut on the other system
};
constexpr ForeignForm FORMS[] = {
    {KEY_FILE_PASSWORD_MARK,
     "mot de passe protégé sous Linux par la clé de mots de passe de Vistamat, que Windows n'a pas"},
    {DPAPI_PASSWORD_MARK,
     "mot de passe protégé par Windows pour un compte Windows, que seul ce compte peut ouvrir"},
};

}  // namespace

Result<PasswordVault> PasswordVault::for_current_user() {
    auto key_file = password_seal::current_user_key_file();
    if (!key_file) return Error{key_file.error()};
    return PasswordVault(std::move(key_file).value());
}

Result<std::string> PasswordVault::protect(std::string_view plain) const {
    if (plain.empty()) return std::string();
    auto sealed = password_seal::seal(key_file_, plain);
    if (!sealed) return Error{sealed.error()};
    // Base64 is needed because the XML writer replaces or drops bytes that are not valid text.
    return std::string(PROTECTED_PASSWORD_MARK) + base64_encode(sealed.value());
}

Result<std::string> PasswordVault::open(std::string_view stored) const {
    // This system's mark must be tested before FORMS, which lists it too and would refuse it as
    // foreign.
    if (!stored.starts_with(PROTECTED_PASSWORD_MARK)) {
        for (const ForeignForm& form : FORMS) {
            if (stored.starts_with(form.mark)) return Error{std::string(form.why)};
        }
        return std::string(stored);
    }
    auto sealed = base64_decode(stored.substr(PROTECTED_PASSWORD_MARK.size()));
    if (!sealed) return Error{"texte du mot de passe protégé abîmé"};
    return password_seal::unseal(key_file_, *sealed);
}

Result<void> PasswordVault::check_key() const { return password_seal::check_key(key_file_); }

// A failure looks like an empty password here; open gives the reason.
std::string PasswordVault::reveal(std::string_view stored) const {
    auto plain = open(stored);
    return plain ? std::move(plain).value() : std::string();
}

std::string PasswordVault::mismatch_reason() const { return password_seal::mismatch_reason(key_file_); }

}  // namespace vistamat

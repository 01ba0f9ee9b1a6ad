#include "config/password.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "config/user_files.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace vistamat {

namespace {

constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

// Wiped when it goes out of scope so the key does not linger in freed memory.
struct Key {
    std::array<unsigned char, KEY_SIZE> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string shown(const std::filesystem::path& path) { return "« " + path.string() + " »"; }

constexpr std::string_view KEY_REFUSED = "clé de mots de passe refusée";
constexpr std::string_view KEY_FOLDER = "dossier de la clé de mots de passe";
constexpr PrivateFileRules KEY_FILE{KEY_REFUSED, "clé de mots de passe", 077, "est accessible à d'autres comptes"};

// A folder others may write lets them put a key of their own in place of
// ours; ssh refuses a private key there for the same reason. Missing is
// fine: it will be made private.
Result<void> check_key_folder(const std::filesystem::path& folder) {
    return check_private_folder(folder, KEY_REFUSED, KEY_FOLDER);
}

// The key as ssh reads a private key: never through a symbolic link, only
// a regular file of the user's that no other account may read or write, in
// a folder no other account may write. nullptr when there is none.
Result<std::unique_ptr<Key>> read_key(const std::filesystem::path& path) {
    auto opened = open_private_file(path, KEY_FILE, KEY_FOLDER);
    if (!opened) return Error{opened.error()};
    if (!opened.value()) return std::unique_ptr<Key>();
    const OpenedFile& file = *opened.value();
    if (file.info.size != KEY_SIZE) {
        return Error{"clé de mots de passe abîmée : " + shown(path) + " fait " + std::to_string(file.info.size) +
                     " octets au lieu de " + std::to_string(KEY_SIZE)};
    }
    auto key = std::make_unique<Key>();
    std::size_t have = 0;
    while (have < KEY_SIZE) {
        const ssize_t n = ::read(file.fd.get(), key->bytes.data() + have, KEY_SIZE - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{os_error_text("clé de mots de passe " + shown(path), errno)};
        if (n == 0) return Error{"clé de mots de passe abîmée : " + shown(path) + " raccourcie pendant la lecture"};
        have += static_cast<std::size_t>(n);
    }
    return key;
}

// Writes a fresh key beside its final name and links it into place, so that a
// reader never sees a half-written key and two programs starting together
// agree on one key: the loser of the race reads the winner's.
Result<std::unique_ptr<Key>> create_key(const std::filesystem::path& path) {
    if (auto folders = make_private_folders(path.parent_path()); !folders) return Error{folders.error()};
    // An existing folder is kept as it was: it must be private already.
    if (auto folder = check_key_folder(path.parent_path()); !folder) return Error{folder.error()};

    auto key = std::make_unique<Key>();
    if (RAND_bytes(key->bytes.data(), KEY_SIZE) != 1) return Error{"générateur aléatoire indisponible"};

    auto folder = Folder::open(path.parent_path());
    if (!folder) return Error{folder.error()};
    const std::string_view raw(reinterpret_cast<const char*>(key->bytes.data()), KEY_SIZE);
    int failure = 0;
    auto made = create_file_whole(folder.value(), path.filename().string(), raw, 0600, &failure);
    if (!made && failure == EEXIST) {
        auto existing = read_key(path);
        if (!existing) return Error{existing.error()};
        if (existing.value()) return std::move(existing).value();
        return Error{"clé de mots de passe disparue pendant sa création : " + shown(path)};
    }
    if (!made) return Error{made.error()};
    return key;
}

// Replacing a damaged or refused key would silently orphan every password
// stored under it: the user has to look at the file first.
Result<std::unique_ptr<Key>> read_or_create_key(const std::filesystem::path& path) {
    auto key = read_key(path);
    if (!key) return Error{key.error()};
    if (key.value()) return std::move(key).value();
    return create_key(path);
}

std::string base64_encode(const std::vector<unsigned char>& data) {
    std::string text(4 * ((data.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> data(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(data.data(), bytes_of(text), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    if (static_cast<std::size_t>(n) < padding) return std::nullopt;
    data.resize(static_cast<std::size_t>(n) - padding);
    return data;
}

std::optional<std::vector<unsigned char>> seal(const Key& key, std::string_view plain) {
    std::vector<unsigned char> out(NONCE_SIZE + plain.size() + TAG_SIZE);
    unsigned char* nonce = out.data();
    unsigned char* body = nonce + NONCE_SIZE;
    unsigned char* tag = body + plain.size();
    if (RAND_bytes(nonce, NONCE_SIZE) != 1) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(PROTECTED_PASSWORD_MARK),
                          static_cast<int>(PROTECTED_PASSWORD_MARK.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, TAG_SIZE, tag) == 1;
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> open_sealed(const Key& key, std::vector<unsigned char>& sealed) {
    if (sealed.size() < NONCE_SIZE + TAG_SIZE) return std::nullopt;
    const std::size_t body_size = sealed.size() - NONCE_SIZE - TAG_SIZE;
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + NONCE_SIZE;
    unsigned char* tag = body + body_size;

    std::string plain(body_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int tail = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(PROTECTED_PASSWORD_MARK),
                          static_cast<int>(PROTECTED_PASSWORD_MARK.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, TAG_SIZE, tag) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

Result<PasswordVault> PasswordVault::for_current_user() {
    auto folder = user_data_folder();
    if (!folder) return Error{folder.error()};
    return PasswordVault(folder.value() / "password.key");
}

Result<std::string> PasswordVault::protect(std::string_view plain) const {
    if (plain.empty()) return std::string();
    auto key = read_or_create_key(key_file_);
    if (!key) return Error{key.error()};
    auto sealed = seal(*key.value(), plain);
    if (!sealed) return Error{"chiffrement du mot de passe impossible"};
    return std::string(PROTECTED_PASSWORD_MARK) + base64_encode(*sealed);
}

Result<std::string> PasswordVault::open(std::string_view stored) const {
    if (stored.substr(0, PROTECTED_PASSWORD_MARK.size()) != PROTECTED_PASSWORD_MARK) return std::string(stored);
    auto sealed = base64_decode(stored.substr(PROTECTED_PASSWORD_MARK.size()));
    if (!sealed) return Error{"texte du mot de passe protégé abîmé"};
    if (key_file_.empty()) return Error{"pas de clé de mots de passe sans compte utilisateur"};
    auto key = read_key(key_file_);
    if (!key) return Error{key.error()};
    if (!key.value()) return Error{"clé de mots de passe absente : " + shown(key_file_)};
    auto plain = open_sealed(*key.value(), *sealed);
    if (!plain) {
        return Error{"la clé " + shown(key_file_) +
                     " ne l'ouvre pas (clé d'un autre compte ou d'une autre machine, ou texte abîmé)"};
    }
    return std::move(*plain);
}

Result<void> PasswordVault::check_key() const {
    if (key_file_.empty()) return Error{"pas de clé de mots de passe sans compte utilisateur"};
    auto key = read_key(key_file_);
    if (!key) return Error{key.error()};
    if (!key.value()) return Error{"clé de mots de passe absente : " + shown(key_file_)};
    return {};
}

std::string PasswordVault::reveal(std::string_view stored) const {
    auto plain = open(stored);
    return plain ? std::move(plain).value() : std::string();
}

}  // namespace vistamat

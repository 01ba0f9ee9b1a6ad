#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>

#include "config/password.hpp"
#include "config/password_seal.hpp"
#include "config/user_files.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/path_text.hpp"

namespace vistamat {

const std::string_view PROTECTED_PASSWORD_MARK = KEY_FILE_PASSWORD_MARK;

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

std::string shown(const std::filesystem::path& path) { return "« " + path_text(path) + " »"; }

constexpr std::string_view KEY_REFUSED = "clé de mots de passe refusée";
constexpr std::string_view KEY_FOLDER = "dossier de la clé de mots de passe";
constexpr std::string_view NO_ACCOUNT = "pas de clé de mots de passe sans compte utilisateur";
constexpr PrivateFileRules KEY_FILE{KEY_REFUSED, "clé de mots de passe",
                                    std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                                    "est accessible à d'autres comptes"};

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
    auto got = read_at(file.fd.get(), reinterpret_cast<char*>(key->bytes.data()), KEY_SIZE, 0);
    if (!got) return Error{"clé de mots de passe " + shown(path) + ": " + got.error()};
    if (got.value() != KEY_SIZE) {
        return Error{"clé de mots de passe abîmée : " + shown(path) + " raccourcie pendant la lecture"};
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
    auto made = create_file_whole(folder.value(), path_text(path.filename()), raw, 0600, &failure);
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

// The mark is authenticated with the text, so that a sealed value can only
// be read back as the form it was written in.
std::optional<std::vector<unsigned char>> seal_with(const Key& key, std::string_view plain) {
    std::vector<unsigned char> out(NONCE_SIZE + plain.size() + TAG_SIZE);
    unsigned char* nonce = out.data();
    unsigned char* body = nonce + NONCE_SIZE;
    unsigned char* tag = body + plain.size();
    if (RAND_bytes(nonce, NONCE_SIZE) != 1) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(KEY_FILE_PASSWORD_MARK),
                          static_cast<int>(KEY_FILE_PASSWORD_MARK.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, TAG_SIZE, tag) == 1;
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> open_with(const Key& key, std::vector<unsigned char>& sealed) {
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
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(KEY_FILE_PASSWORD_MARK),
                          static_cast<int>(KEY_FILE_PASSWORD_MARK.size())) == 1 &&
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

namespace password_seal {

Result<std::filesystem::path> current_user_key_file() {
    auto folder = user_data_folder();
    if (!folder) return Error{folder.error()};
    return folder.value() / "password.key";
}

Result<std::vector<unsigned char>> seal(const std::filesystem::path& key_file, std::string_view plain) {
    auto key = read_or_create_key(key_file);
    if (!key) return Error{key.error()};
    auto sealed = seal_with(*key.value(), plain);
    if (!sealed) return Error{"chiffrement du mot de passe impossible"};
    return std::move(*sealed);
}

Result<std::string> unseal(const std::filesystem::path& key_file, std::vector<unsigned char>& sealed) {
    if (key_file.empty()) return Error{std::string(NO_ACCOUNT)};
    auto key = read_key(key_file);
    if (!key) return Error{key.error()};
    if (!key.value()) return Error{"clé de mots de passe absente : " + shown(key_file)};
    auto plain = open_with(*key.value(), sealed);
    if (!plain) {
        return Error{"la clé " + shown(key_file) +
                     " ne l'ouvre pas (clé d'un autre compte ou d'une autre machine, ou texte abîmé)"};
    }
    return std::move(*plain);
}

Result<void> check_key(const std::filesystem::path& key_file) {
    if (key_file.empty()) return Error{std::string(NO_ACCOUNT)};
    auto key = read_key(key_file);
    if (!key) return Error{key.error()};
    if (!key.value()) return Error{"clé de mots de passe absente : " + shown(key_file)};
    return {};
}

std::string mismatch_reason(const std::filesystem::path& key_file) {
    return "la clé " + shown(key_file) +
           " ne convient pas (clé d'un autre compte ou d'une autre machine, ou texte abîmé)";
}

}  // namespace password_seal

}  // namespace vistamat

// windows.h first: dpapi.h needs its types.
#include <windows.h>

#include <dpapi.h>

#include "config/password.hpp"
#include "config/password_seal.hpp"
#include "util/wide.hpp"

namespace vistamat {

const std::string_view PROTECTED_PASSWORD_MARK = DPAPI_PASSWORD_MARK;

namespace {

// The mark is given to DPAPI as its extra entropy: a blob another program of
// the same account protected for its own use does not open as one of ours.
DATA_BLOB entropy() {
    return DATA_BLOB{static_cast<DWORD>(DPAPI_PASSWORD_MARK.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(DPAPI_PASSWORD_MARK.data()))};
}

// What DPAPI gave, released with LocalFree; wiped first when it is a
// password.
struct LocalBlob {
    DATA_BLOB blob{};
    bool secret = false;
    LocalBlob() = default;
    LocalBlob(const LocalBlob&) = delete;
    LocalBlob& operator=(const LocalBlob&) = delete;
    ~LocalBlob() {
        if (blob.pbData == nullptr) return;
        if (secret) ::SecureZeroMemory(blob.pbData, blob.cbData);
        ::LocalFree(blob.pbData);
    }
};

}  // namespace

namespace password_seal {

// Windows keeps the account's key itself, in the user's profile: there is
// no file of ours to find.
Result<std::filesystem::path> current_user_key_file() { return std::filesystem::path(); }

Result<std::vector<unsigned char>> seal(const std::filesystem::path&, std::string_view plain) {
    if (plain.size() > MAXDWORD) return Error{"mot de passe trop long pour être protégé"};
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB extra = entropy();
    LocalBlob out;
    // No window may ever appear: the program also runs with nobody at it.
    if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        const DWORD code = ::GetLastError();
        return Error{"chiffrement du mot de passe impossible : " + windows::error_message(code) + " (os error " +
                     std::to_string(code) + ")"};
    }
    return std::vector<unsigned char>(out.blob.pbData, out.blob.pbData + out.blob.cbData);
}

Result<std::string> unseal(const std::filesystem::path&, std::vector<unsigned char>& sealed) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
    DATA_BLOB extra = entropy();
    LocalBlob out;
    out.secret = true;
    if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return Error{"la protection Windows de ce compte ne l'ouvre pas (mot de passe protégé sous un autre compte "
                     "ou sur une autre machine, ou texte abîmé)"};
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

// The key is the account's own, kept by Windows: nothing can be wrong with
// it that a value would not show by failing to open.
Result<void> check_key(const std::filesystem::path&) { return {}; }

std::string mismatch_reason(const std::filesystem::path&) {
    return "la protection Windows de ce compte ne convient pas (mot de passe protégé sous un autre compte, sur une "
           "autre machine ou sous Linux, ou texte abîmé)";
}

}  // namespace password_seal

}  // namespace vistamat

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "config/user_files.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/wide.hpp"

namespace vistamat {

namespace {

// The folder as the account's profile records it; %APPDATA% and
// %USERPROFILE% are not consulted, as on Linux $HOME is not: a program
// started with a borrowed environment keeps to its own account's files.
Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, std::string_view named) {
    PWSTR found = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found);
    std::filesystem::path folder;
    if (SUCCEEDED(result) && found != nullptr) folder = found;
    ::CoTaskMemFree(found);
    if (FAILED(result) || folder.empty()) {
        return Error{std::string(named) + " du compte Windows introuvable : " +
                     windows::error_message(static_cast<unsigned long>(result))};
    }
    return folder;
}

}  // namespace

Result<std::filesystem::path> user_home_folder() { return known_folder(FOLDERID_Profile, "dossier personnel"); }

Result<std::filesystem::path> user_data_folder() {
    auto roaming = known_folder(FOLDERID_RoamingAppData, "dossier « AppData\\Roaming »");
    if (!roaming) return roaming;
    return roaming.value() / L"Vistamat";
}

// A folder made here inherits the access control list of the one above it,
// which under the profile gives the user (and the system's administrators)
// alone access.
Result<void> make_private_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
        return Error{os_error_text(path_text(folder), ERROR_DIRECTORY)};
    }
    // A drive or share root has itself as parent: there is nothing above it
    // to make, and making it below fails with the system's word on it.
    if (const auto parent = folder.parent_path(); parent != folder) {
        if (auto made = make_private_folders(parent); !made) return made;
    }
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return Error{os_error_text(path_text(folder), static_cast<int>(code))};
    }
    return {};
}

// What protects the user's folders is the profile's access control list,
// not an owner and permission bits: nothing here to compare.
Result<void> check_private_folder(const std::filesystem::path&, std::string_view, std::string_view) { return {}; }

// The same: the file inherits the folder's access control list. Links are
// refused before this, by what the folder says of the name.
Result<void> check_private_file(const std::filesystem::path&, const EntryInfo&, const PrivateFileRules&) {
    return {};
}

// A file made under the profile, by hand or by us, inherits its access
// control list: there are no permission bits to tighten.
Result<void> make_owner_only(const std::filesystem::path&) { return {}; }

}  // namespace vistamat

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/user_files.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

Result<std::filesystem::path> user_home_folder() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    int rc = 0;
    while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0) return Error{os_error_text("compte utilisateur", rc)};
    if (found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
        return Error{"compte utilisateur introuvable"};
    }
    return utf8_path(entry.pw_dir);
}

// XDG_DATA_HOME is taken when it is an absolute path, as the convention
// says; sudo drops it with the rest of the borrowed environment, and the
// files under it pass the same owner and mode checks as in the home folder.
Result<std::filesystem::path> user_data_folder() {
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
        return utf8_path(data_home) / "vistamat";
    }
    auto home = user_home_folder();
    if (!home) return home;
    return home.value() / ".local/share/vistamat";
}

Result<void> make_private_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return Error{os_error_text(path_text(folder), ENOTDIR)};
    }
    if (auto parent = make_private_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Error{os_error_text(path_text(folder), errno)};
    }
    return {};
}

// A folder others may write lets them put a file of their own in place of
// the user's, whatever the file's own mode; ssh refuses a private key there
// for the same reason.
Result<void> check_private_folder(const std::filesystem::path& folder, std::string_view refused,
                                  std::string_view named) {
    const std::string shown = "« " + path_text(folder) + " »";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return Error{os_error_text(std::string(named) + " " + shown, errno)};
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return Error{std::string(refused) + " : son dossier " + shown + " appartient à un autre compte"};
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error{std::string(refused) + " : son dossier " + shown +
                     " est modifiable par d'autres comptes ; corrigez avec « chmod 700 " + path_text(folder) + " »"};
    }
    return {};
}

Result<void> check_private_file(const std::filesystem::path& path, const EntryInfo& info,
                                const PrivateFileRules& rules) {
    const std::string refused = std::string(rules.refused) + " : « " + path_text(path) + " » ";
    if (info.owner != ::geteuid()) {
        return Error{refused + "appartient à un autre compte (uid " + std::to_string(info.owner) + ")"};
    }
    if ((static_cast<std::filesystem::perms>(info.mode) & rules.forbidden) != std::filesystem::perms::none) {
        return Error{refused + std::string(rules.loose) + " ; corrigez avec « chmod 600 " + path_text(path) + " »"};
    }
    return {};
}

Result<void> make_owner_only(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0600) != 0) return Error{os_error_text(path_text(file), errno)};
    return {};
}

}  // namespace vistamat

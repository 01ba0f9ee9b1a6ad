/*
 * Implements Folder on Windows with full paths, relying on the open folder handle to keep the path
 * pointing at the same folder. Opens below it go through windows::open_path without following, so
 * a link opens as itself and is then refused by the kind that windows::entry_info reads from the
 * handle. Names pass is_plain_name before being joined to the path, since a separator or a device
 * name would lead elsewhere. System codes become messages, and move_without_replacing also
 * translates them to errno values so that callers can test the same codes on both platforms.
 */
#include <windows.h>

#include <cerrno>

#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/wide.hpp"
#include "util/windows_file.hpp"

namespace vistamat {

// Windows has no openat: names are opened by their full path below the
// folder. The folder's own handle is held without FILE_SHARE_DELETE, so
// that while it is open nobody can rename or remove it and put something
// else at its path; every name below is opened without following a
// reparse point.

namespace {

constexpr DWORD FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Others may list and change the content, but leaving out FILE_SHARE_DELETE blocks renaming or
// deleting the folder while the handle is open. Adding it would undo what the path-based opens
// depend on.
constexpr DWORD FOLDER_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;

int last_error() { return static_cast<int>(::GetLastError()); }

// Windows uses one code for a missing last name and another for a missing folder on the way; both
// count as missing.
bool is_missing(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// CreateDirectoryW and MoveFileExW do not have to report a taken name with the same code, so both
// are accepted.
bool is_taken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

Error name_refused(const std::string& shown, EntryKind kind) {
    return Error{shown + " " + std::string(refusal_reason(kind)) + " : refusé"};
}

}  // namespace

Result<Folder> Folder::open(const std::filesystem::path& path, Create create) {
    if (create == Create::Yes) {
        // A failed creation shows up in the open that follows, which reports the reason.
        std::error_code ignored;
        std::filesystem::create_directories(path, ignored);
    }
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. The flag does not exclude
    // ordinary files, hence the kind check below.
    UniqueFile handle(windows::open_path(path, FOLDER_ACCESS, FOLDER_SHARE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         true));
    if (!handle.valid()) return Error{os_error_text("« " + path_text(path) + " »", last_error())};
    const auto info = windows::entry_info(windows::handle_of(handle.get()));
    if (info && info.value().kind != EntryKind::Folder) {
        // No call failed here, so ERROR_DIRECTORY is supplied to give a message in the system's
        // usual form.
        return Error{os_error_text("« " + path_text(path) + " »", ERROR_DIRECTORY)};
    }
    return Folder(path, std::move(handle));
}

bool Folder::same_as(const Folder& other) const {
    const auto a = info_of(handle());
    const auto b = info_of(other.handle());
    // File indexes are unique only within a volume, so the serial number must match as well. A
    // failed query on either side gives false.
    return a && b && a.value().device == b.value().device && a.value().inode == b.value().inode;
}

// Opens one sub-folder, creating it at most once. The name is checked here because it is about to
// be joined to a path.
Result<Folder> Folder::child(const std::string& name, Create create) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFile handle(windows::open_path(inside(name), FOLDER_ACCESS, FOLDER_SHARE, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS));
        if (handle.valid()) {
            // Opening succeeded on whatever bears the name, a link or a file included, so the
            // handle itself is asked what it is. From here on that handle also keeps the
            // sub-folder in place.
            const auto info = windows::entry_info(windows::handle_of(handle.get()));
            if (!info) return Error{shown(name) + " : " + info.error()};
            if (info.value().kind == EntryKind::Link) return name_refused(shown(name), EntryKind::Link);
            if (info.value().kind != EntryKind::Folder) return Error{shown(name) + " n'est pas un dossier"};
            return Folder(inside(name), std::move(handle));
        }
        const int code = last_error();
        if (is_missing(code) && create == Create::Yes && attempt == 0) {
            // A taken name means that another program created it first. The second attempt then
            // opens it and checks its kind like any existing entry.
            if (::CreateDirectoryW(inside(name).c_str(), nullptr) || is_taken(last_error())) continue;
            return Error{os_error_text(shown(name), last_error())};
        }
        if (code == ERROR_DIRECTORY) return Error{shown(name) + " n'est pas un dossier"};
        return Error{os_error_text(shown(name), code)};
    }
    return Error{os_error_text(shown(name), ERROR_PATH_NOT_FOUND)};
}

// Opens the path a second time rather than duplicating the handle. This folder's own handle is
// still open meanwhile, which keeps the name from being given to something else.
Result<Folder> Folder::reopen() const {
    UniqueFile handle(
        windows::open_path(path_, FOLDER_ACCESS, FOLDER_SHARE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true));
    if (!handle.valid()) return Error{os_error_text(path_text(path_), last_error())};
    return Folder(path_, std::move(handle));
}

Result<std::vector<std::string>> Folder::names() const {
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = path_ / L"*";
    const HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const int code = last_error();
        // A listing normally contains at least "." and "..", but the root of an empty drive has
        // neither, and this code then means no entries.
        if (code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
        return Error{os_error_text(path_text(path_), code)};
    }
    std::vector<std::string> names;
    // The first call has already filled `found`, so the entry is used before the next one is
    // requested.
    do {
        const std::wstring_view name = found.cFileName;
        // Names are not screened with is_plain_name here, so a listed name such as "x." is still
        // refused when it is examined or opened.
        if (name != L"." && name != L"..") names.push_back(windows::narrow(name));
    } while (::FindNextFileW(search, &found));
    // Read before FindClose can change it. A normal end gives ERROR_NO_MORE_FILES; with another
    // code the partial list is dropped.
    const int code = last_error();
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return Error{os_error_text(path_text(path_), code)};
    return names;
}

// A folder cannot be opened as a file (access denied): say what it is.
Error Folder::refused_open(std::string_view name, int code) const {
    if (code == ERROR_ACCESS_DENIED) {
        const auto info = examine(name);
        // A regular file, or one that has gone since, keeps the plain access-denied message below.
        if (info && info.value().kind != EntryKind::Regular && info.value().kind != EntryKind::Missing) {
            return name_refused(shown(name), info.value().kind);
        }
    }
    return Error{os_error_text(shown(name), code)};
}

Result<EntryInfo> Folder::examine(std::string_view name) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // Asking only for attributes lets this work on a file that another program holds open without
    // sharing. FILE_FLAG_BACKUP_SEMANTICS makes folders examinable too.
    UniqueFile handle(windows::open_path(inside(name), FILE_READ_ATTRIBUTES, windows::SHARE_ALL, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid()) {
        const int code = last_error();
        if (is_missing(code)) return EntryInfo{};
        return Error{os_error_text(shown(name), code)};
    }
    auto info = windows::entry_info(windows::handle_of(handle.get()));
    if (!info) return Error{shown(name) + " : " + info.error()};
    return info;
}

Result<OpenedFile> Folder::open_file(std::string_view name) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder fails with access denied, which refused_open
    // turns into a message saying that it is a folder.
    UniqueFile handle(windows::open_path(inside(name), GENERIC_READ, windows::SHARE_ALL, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL));
    if (!handle.valid()) return refused_open(name, last_error());
    auto info = windows::entry_info(windows::handle_of(handle.get()));
    if (!info) return Error{shown(name) + " : " + info.error()};
    // A link reaches this point opened as itself, so it is refused before its target is touched.
    if (info.value().kind != EntryKind::Regular) return name_refused(shown(name), info.value().kind);
    return OpenedFile{std::move(handle), info.value()};
}

// The mode has no use here: a new file gets the default attributes and security. OPEN_ALWAYS
// creates a missing file and opens an existing one with its content kept.
Result<UniqueFile> Folder::open_append(std::string_view name, std::uint32_t) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    UniqueFile handle(windows::open_path(inside(name), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         windows::SHARE_ALL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL));
    if (!handle.valid()) return refused_open(name, last_error());
    auto info = windows::entry_info(windows::handle_of(handle.get()));
    if (!info) return Error{shown(name) + " : " + info.error()};
    if (info.value().kind != EntryKind::Regular) return name_refused(shown(name), info.value().kind);
    return handle;
}

Result<void> Folder::move_without_replacing(std::string_view name, const Folder& to, std::string_view to_name,
                                            int* code) const {
    int ignored_code = 0;
    int& error = code != nullptr ? *code : ignored_code;
    // `*code` stays 0 only on success; each failure below sets an errno value, so a caller can
    // test for EEXIST on either platform.
    error = 0;
    if (!is_plain_name(name) || !is_plain_name(to_name)) {
        error = EINVAL;
        return Error{to.shown(to_name) + " : nom refusé"};
    }
    // A link moved across volumes would be copied through: only a file
    // moves.
    const auto info = examine(name);
    if (!info) {
        error = EIO;
        // The text from examine already names the file.
        return Error{info.error()};
    }
    if (info.value().kind == EntryKind::Missing) {
        error = ENOENT;
        return Error{os_error_text(shown(name), ERROR_FILE_NOT_FOUND)};
    }
    if (info.value().kind != EntryKind::Regular) {
        error = EINVAL;
        return name_refused(shown(name), info.value().kind);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name;
    // across volumes it is a copy, then a removal.
    if (::MoveFileExW(inside(name).c_str(), to.inside(to_name).c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const int failure = last_error();
    if (is_taken(failure)) {
        error = EEXIST;
        return Error{to.shown(to_name) + " existe déjà"};
    }
    // The target folder is held open, so a missing path is put down to the source, and the message
    // names that file.
    error = is_missing(failure) ? ENOENT : EIO;
    if (is_missing(failure)) return Error{os_error_text(shown(name), failure)};
    return Error{os_error_text(to.shown(to_name), failure)};
}

Result<void> Folder::rename(std::string_view from, std::string_view to) const {
    if (!is_plain_name(from) || !is_plain_name(to)) return Error{shown(to) + " : nom refusé"};
    // MOVEFILE_REPLACE_EXISTING lets an existing `to` be overwritten, unlike in
    // move_without_replacing.
    if (!::MoveFileExW(inside(from).c_str(), inside(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Error{os_error_text("renommage de " + shown(from) + " en " + shown(to), last_error())};
    }
    return {};
}

Result<void> Folder::remove(std::string_view name) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // A missing file counts as removed. On a link to a file, DeleteFileW removes the link and
    // leaves the target.
    if (!::DeleteFileW(inside(name).c_str()) && !is_missing(last_error())) {
        return Error{os_error_text(shown(name), last_error())};
    }
    return {};
}

// A folder cannot be flushed on Windows; the renames that matter are made
// with MOVEFILE_WRITE_THROUGH, which returns once they are on disk.
void Folder::sync() const {}

// Windows drops trailing dots and spaces from a name ("x." opens "x") and
// sends the old device names (NUL, COM1.jpg…) to devices: such a name would
// reach another file than the one listed or typed.
bool system_accepts_name(std::string_view name) {
    // The empty test must come first, as back() below needs at least one character.
    if (name.empty() || name.find_first_of("\\:") != std::string_view::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    // Only the part before the first dot decides whether a name is a device: "nul .txt" gives "nul
    // ", then "nul" once the space is dropped, then "NUL", and is refused.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Device names match in either case, so the ASCII letters are raised before comparing.
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const auto device : DEVICES) {
        // The whole stem must match, so "CONSOLE.txt" is accepted.
        if (stem == device) return false;
    }
    // Exactly one digit from 1 to 9 must follow: "com1.jpg" is refused, while "COM10" (five
    // characters) and "COM0" are accepted.
    const bool numbered = stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
                          stem[3] >= '1' && stem[3] <= '9';
    return !numbered;
}

}  // namespace vistamat

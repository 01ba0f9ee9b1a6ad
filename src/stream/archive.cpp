/*
 * Keeps pictures on the local disk: a preview file that is replaced, and a move into an archive
 * folder under a time-stamped name. The move tries candidate names in turn, offers each free one
 * to the caller's claim, then renames without replacing, so a name taken between the check and the
 * move only costs another attempt. The ledger is a text file with one name per line, which one
 * function appends to and another reads back into a set.
 */
#include "stream/archive.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"
#include "util/unique_fd.hpp"

namespace vistamat {

namespace {

constexpr int MAX_NAME_ATTEMPTS = 1000;

// A rename that fails instead of replacing; across file systems, a copy
// that cannot overwrite either, then the original is removed.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to, int& error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errno;
    // EXDEV means another file system, EINVAL or ENOSYS that the flag or the call is not
    // supported. Other errors, EEXIST among them, go back to the caller without a copy.
    if (error != EXDEV && error != EINVAL && error != ENOSYS) return false;
    std::error_code copy_error;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, copy_error)) {
        error = copy_error.value();
        return false;
    }
    std::filesystem::remove(from, copy_error);
    return true;
}

// "cam.jpg" with 2 gives "cam (2).jpg"; only the last extension is split off, so "a.tar.gz" gives
// "a.tar (2).gz".
std::string numbered(const std::string& name, int number) {
    const std::filesystem::path path(name);
    return path.stem().string() + " (" + std::to_string(number) + ")" + path.extension().string();
}

}  // namespace

bool write_preview(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    return replace_file(file, bytes).ok();
}

// At 14:05:09, "/in/cam.jpg" becomes "140509_cam.jpg".
std::string archive_name(const std::tm& when, const std::filesystem::path& picture) {
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H%M%S", &when);
    return std::string(stamp) + "_" + utf8::replace_invalid(picture.filename().string());
}

std::optional<std::string> move_to_archive(const std::filesystem::path& picture, const std::filesystem::path& folder,
                                           const std::string& name,
                                           const std::function<bool(const std::string&)>& claim) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (int attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        const std::string candidate = attempt == 1 ? name : numbered(name, attempt);
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder / candidate, ignored))) continue;
        // A claimed name can still be lost to EEXIST below; the next candidate is then claimed as
        // well.
        if (claim && !claim(candidate)) return std::nullopt;
        int error = 0;
        if (move_without_replacing(picture, folder / candidate, error)) return candidate;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::set<std::string> read_archive_ledger(const std::filesystem::path& folder) {
    std::set<std::string> names;
    const auto content = read_whole_file(folder / ARCHIVE_LEDGER);
    if (!content) return names;
    std::string_view rest = content.value();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) names.emplace(line);
        // The last line may lack its line end. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return names;
}

bool add_to_archive_ledger(const std::filesystem::path& folder, const std::string& name) {
    // A line end inside the name would be read back as two entries.
    if (name.find('\n') != std::string::npos) return false;
    UniqueFd fd(::open((folder / ARCHIVE_LEDGER).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    // Appended and flushed before the move, so a crash in between leaves at
    // worst a name with no file behind it.
    return write_all(fd.get(), name + "\n") == 0 && ::fsync(fd.get()) == 0;
}

}  // namespace vistamat

/*
 * Implements Folder on POSIX by passing the folder's descriptor and a single name to the *at
 * calls, so the folder's path is not resolved again once it is open. Names are checked with
 * is_plain_name, opened with O_NOFOLLOW, and the kind is then read from the resulting descriptor,
 * so the check and the later use concern the same file. posix::entry_info supplies that
 * description both by name, for examine, and by descriptor, for info_of. Errors name the file
 * through shown.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"
#include "util/posix_entry.hpp"

namespace vistamat {

namespace {

// O_NOFOLLOW guards only the last component of a path, which is enough here because the names
// given are single components. O_NONBLOCK keeps a FIFO from blocking the open, and O_NOCTTY keeps
// a terminal from becoming the controlling one.
constexpr int READ_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::int64_t nanoseconds(const struct statx_timestamp& stamp) {
    return static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
}

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::Regular;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Other;
}

}  // namespace

// Describes `name` relative to `fd`, or `fd` itself when the name is empty and AT_EMPTY_PATH is
// set. A link is described as itself. A missing name is not an error: it gives a default
// EntryInfo, which examine passes on as Missing.
Result<EntryInfo> posix::entry_info(int fd, const char* name, int flags) {
    struct statx info {};
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME;
    if (::statx(fd, name, flags | AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
        if (errno == ENOENT) return EntryInfo{};
        return Error{os_error_text(errno)};
    }
    EntryInfo entry;
    entry.kind = kind_of(info.stx_mode);
    // Major and minor numbers are packed into one value so that devices compare as a single
    // integer: major 8, minor 1 becomes 34359738369.
    entry.device = (std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor;
    entry.inode = info.stx_ino;
    entry.size = info.stx_size;
    entry.modified_ns = nanoseconds(info.stx_mtime);
    // Not every file system records a birth time; stx_mask tells whether this one did, and the
    // modification time stands in otherwise.
    entry.created_ns = (info.stx_mask & STATX_BTIME) != 0 ? nanoseconds(info.stx_btime) : entry.modified_ns;
    entry.owner = info.stx_uid;
    // The type bits stay in the mode, so a user of the permissions must mask them, as
    // move_without_replacing does with 0777.
    entry.mode = info.stx_mode;
    return entry;
}

namespace {

int fd_of(NativeFile file) { return static_cast<int>(file); }

// Gives for instance "« d/x » est un lien symbolique : refusé".
Error name_refused(const std::string& shown, EntryKind kind) {
    return Error{shown + " " + std::string(refusal_reason(kind)) + " : refusé"};
}

// Copies from the current offset of `from` until read returns 0. The errors do not name a file;
// the caller adds the name.
Result<void> copy_contents(int from, NativeFile to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        if (const int failure = write_all(to, std::string_view(buffer, static_cast<std::size_t>(n))); failure != 0) {
            return Error{os_error_text(failure)};
        }
    }
}

}  // namespace



Result<Folder> Folder::open(const std::filesystem::path& path, Create create) {
    if (create == Create::Yes) {
        std::error_code ignored;
        // A failure here is not reported on its own, since the open just below fails in turn and
        // gives the reason.
        std::filesystem::create_directories(path, ignored);
    }
    // There is no O_NOFOLLOW, unlike FOLDER_FLAGS: the starting path may go through links.
    UniqueFile fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error{os_error_text("« " + path_text(path) + " »", errno)};
    return Folder(path, std::move(fd));
}


bool Folder::same_as(const Folder& other) const {
    struct stat a {};
    struct stat b {};
    // An inode number is unique only within its device, so both must match. If either fstat fails,
    // the answer is false.
    return ::fstat(fd_of(handle()), &a) == 0 && ::fstat(fd_of(other.handle()), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}


// The name is not checked here, so it must already be a single component other than "..";
// open_below sees to that.
Result<Folder> Folder::child(const std::string& name, Create create) const {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFile fd(::openat(fd_of(handle_.get()), name.c_str(), FOLDER_FLAGS));
        if (fd.valid()) return Folder(inside(name), std::move(fd));
        const int code = errno;
        if (code == ENOENT && create == Create::Yes && attempt == 0) {
            // EEXIST means that somebody made the entry between the two calls. The second attempt
            // opens it with the same flags, so a link put there meanwhile is still refused. The
            // 0777 is reduced by the umask.
            if (::mkdirat(fd_of(handle_.get()), name.c_str(), 0777) == 0 || errno == EEXIST) continue;
            return Error{os_error_text(shown(name), errno)};
        }
        // A link can be refused with either code, depending on which flag the system applies
        // first, so examine is asked what the name really is. If the entry has changed to a folder
        // meanwhile, the original error is given.
        if (code == ELOOP || code == ENOTDIR) {
            auto info = examine(name);
            if (info && info.value().kind == EntryKind::Link) return name_refused(shown(name), EntryKind::Link);
            if (info && info.value().kind != EntryKind::Folder) return Error{shown(name) + " n'est pas un dossier"};
        }
        return Error{os_error_text(shown(name), code)};
    }
    return Error{os_error_text(shown(name), ENOENT)};
}


Result<std::vector<std::string>> Folder::names() const {
    // fdopendir takes the descriptor over; reading from the start needs a
    // fresh open of the folder itself rather than a dup sharing its offset.
    const int fd = ::openat(fd_of(handle_.get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{os_error_text(path_text(path_), errno)};
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int code = errno;
        ::close(fd);
        return Error{os_error_text(path_text(path_), code)};
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call, because growing the vector may also change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Saved before closedir, which may overwrite it and which also closes `fd`. After a failure
    // the partial list is dropped.
    const int code = errno;
    ::closedir(dir);
    if (code != 0) return Error{os_error_text(path_text(path_), code)};
    return names;
}

// Why opening `name` failed with `code`: O_NOFOLLOW gives ELOOP for a link,
// a FIFO without a reader gives ENXIO to a writer that does not wait, and
// a device may give anything; those are said as what they are.
Error Folder::refused_open(std::string_view name, int code) const {
    if (code == ELOOP) return name_refused(shown(name), EntryKind::Link);
    // These three codes already say enough in the system's own words, so examine is not called for
    // them.
    if (code != EISDIR && code != ENOENT && code != EACCES) {
        const auto info = examine(name);
        if (info && (info.value().kind == EntryKind::Link || info.value().kind == EntryKind::Other)) {
            return name_refused(shown(name), info.value().kind);
        }
    }
    return Error{os_error_text(shown(name), code)};
}

Result<EntryInfo> Folder::examine(std::string_view name) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // The copy into std::string provides the terminating NUL, which a string_view does not
    // guarantee.
    auto info = posix::entry_info(fd_of(handle_.get()), std::string(name).c_str(), 0);
    if (!info) return Error{shown(name) + " : " + info.error()};
    return info;
}

Result<OpenedFile> Folder::open_file(std::string_view name) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    UniqueFile fd(::openat(fd_of(handle_.get()), std::string(name).c_str(), READ_FLAGS));
    if (!fd.valid()) return refused_open(name, errno);
    auto info = info_of(fd.get());
    if (!info) return Error{shown(name) + " : " + info.error()};
    // Some kinds open without error, a folder or a FIFO for instance, so the type is checked on
    // the descriptor before anything is read.
    if (info.value().kind != EntryKind::Regular) return name_refused(shown(name), info.value().kind);
    // Reads wait for the disk like any file's; only the open needed not to.
    ::fcntl(fd_of(fd.get()), F_SETFL, ::fcntl(fd_of(fd.get()), F_GETFL) & ~O_NONBLOCK);
    return OpenedFile{std::move(fd), info.value()};
}


Result<UniqueFile> Folder::open_append(std::string_view name, std::uint32_t mode) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // With O_NOFOLLOW, O_CREAT does not create a file through a dangling link. `mode` applies only
    // to a file made here and is reduced by the umask.
    UniqueFile fd(::openat(fd_of(handle_.get()), std::string(name).c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd.valid()) return refused_open(name, errno);
    auto info = info_of(fd.get());
    if (!info) return Error{shown(name) + " : " + info.error()};
    if (info.value().kind != EntryKind::Regular) return name_refused(shown(name), info.value().kind);
    return fd;
}

Result<void> Folder::move_without_replacing(std::string_view name, const Folder& to, std::string_view to_name,
                                            int* code) const {
    int ignored_code = 0;
    int& error = code != nullptr ? *code : ignored_code;
    error = 0;
    if (!is_plain_name(name) || !is_plain_name(to_name)) {
        error = EINVAL;
        return Error{to.shown(to_name) + " : nom refusé"};
    }
    const std::string from(name);
    const std::string target(to_name);
    // The kernel checks the target and renames in one step, so a file appearing at the last moment
    // is not overwritten. A check followed by a plain rename would leave a gap between the two.
    if (::renameat2(fd_of(handle_.get()), from.c_str(), fd_of(to.handle()), target.c_str(), RENAME_NOREPLACE) == 0) return {};
    error = errno;
    if (error == EEXIST) return Error{to.shown(to_name) + " existe déjà"};
    // Both folders are open: what is missing is the file to move.
    if (error == ENOENT) return Error{os_error_text(shown(name), error)};
    // EXDEV means two file systems, EINVAL can mean that the file system lacks RENAME_NOREPLACE,
    // and ENOSYS that the kernel lacks the call. Those three go on to the copy; other codes end
    // the move.
    if (error != EXDEV && error != EINVAL && error != ENOSYS) return Error{os_error_text(to.shown(to_name), error)};

    auto source = open_file(name);
    if (!source) return Error{source.error()};
    // O_EXCL keeps the no-replace promise on this route: the open fails with EEXIST if the target
    // exists, even as a link. Only the permission bits are carried over.
    UniqueFile copy(::openat(fd_of(to.handle()), target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           source.value().info.mode & 0777));
    if (!copy.valid()) {
        error = errno;
        return Error{os_error_text(to.shown(to_name), error)};
    }
    auto copied = copy_contents(fd_of(source.value().fd.get()), copy.get());
    // The data must be on disk before the original is removed, or a power cut could lose both. The
    // close is checked too, since some file systems report write errors only then.
    if (copied && (::fsync(fd_of(copy.get())) != 0 || copy.close() != 0)) copied = Error{os_error_text(errno)};
    if (!copied) {
        // The target was created by this call, so removing the partial copy deletes nobody else's
        // file. The original has not been touched.
        error = EIO;
        ::unlinkat(fd_of(to.handle()), target.c_str(), 0);
        return Error{to.shown(to_name) + " : " + copied.error()};
    }
    error = 0;
    if (::unlinkat(fd_of(handle_.get()), from.c_str(), 0) != 0) {
        // Both copies stay: nothing is lost, and the caller knows the
        // original is still there.
        error = errno;
        return Error{os_error_text(shown(name), error)};
    }
    return {};
}

Result<void> Folder::rename(std::string_view from, std::string_view to) const {
    if (!is_plain_name(from) || !is_plain_name(to)) return Error{shown(to) + " : nom refusé"};
    // Unlike move_without_replacing, this replaces an existing `to`, in one step.
    if (::renameat(fd_of(handle_.get()), std::string(from).c_str(), fd_of(handle_.get()), std::string(to).c_str()) != 0) {
        return Error{os_error_text("renommage de " + shown(from) + " en " + shown(to), errno)};
    }
    return {};
}

Result<void> Folder::remove(std::string_view name) const {
    if (!is_plain_name(name)) return Error{shown(name) + " : nom refusé"};
    // With flags 0 a folder is refused, and a link is removed itself, not its target.
    if (::unlinkat(fd_of(handle_.get()), std::string(name).c_str(), 0) != 0 && errno != ENOENT) {
        return Error{os_error_text(shown(name), errno)};
    }
    return {};
}

void Folder::sync() const { ::fsync(fd_of(handle_.get())); }

Result<Folder> Folder::reopen() const {
    // The duplicate refers to the same folder even if its path has changed since. It shares the
    // read offset, which is why names opens "." afresh.
    UniqueFile fd(::fcntl(fd_of(handle_.get()), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) return Error{os_error_text(path_text(path_), errno)};
    return Folder(path_, std::move(fd));
}

// is_plain_name has already excluded '/' and NUL; other characters are ordinary in a POSIX name,
// so "a:b" is accepted.
bool system_accepts_name(std::string_view) { return true; }

}  // namespace vistamat

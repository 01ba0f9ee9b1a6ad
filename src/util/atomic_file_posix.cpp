#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

namespace {

int fd_of(NativeFile file) { return static_cast<int>(file); }

}  // namespace

void detail::random_bytes(unsigned char* bytes, std::size_t size) {
    if (::getrandom(bytes, size, GRND_NONBLOCK) == static_cast<ssize_t>(size)) return;
    // Without the kernel's generator (very early at boot) the clock and the
    // process do; the exclusive creation catches a clash.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto seed = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(::getpid());
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
}

std::uint32_t detail::own_user_id() { return ::geteuid(); }

Result<AtomicFileWriter> AtomicFileWriter::begin(const Folder& folder, std::string_view name, std::uint32_t new_mode) {
    auto old = folder.examine(name);
    if (!old) return Error{old.error()};
    const EntryKind kind = old.value().kind;
    if (kind == EntryKind::Folder) return Error{os_error_text(EISDIR)};
    // Neither written through nor put aside: what stands there is not ours.
    if (kind == EntryKind::Link || kind == EntryKind::Other) {
        return Error{folder.shown(name) + " " + std::string(refusal_reason(kind)) + " : refusé"};
    }
    if (kind == EntryKind::Regular) {
        // Renaming needs only the folder's permission; ask the file itself so
        // that a read-only file is refused as writing it in place would be.
        UniqueFile probe(::openat(fd_of(folder.handle()), std::string(name).c_str(),
                                O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe.valid()) return Error{os_error_text(errno)};
    }

    auto own = folder.open_below(".", Folder::Create::No);
    if (!own) return Error{own.error()};
    std::string temp;
    UniqueFile fd;
    for (int attempt = 0; attempt < detail::TEMP_ATTEMPTS && !fd.valid(); ++attempt) {
        temp = detail::temporary_name(name);
        fd.reset(::openat(fd_of(folder.handle()), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) return Error{os_error_text(errno)};
    }
    if (!fd.valid()) return Error{os_error_text(EEXIST)};

    AtomicFileWriter writer(std::move(own).value(), std::string(name), std::move(temp), std::move(fd));
    std::uint32_t mode = new_mode & 07777;
    if (kind == EntryKind::Regular) {
        mode = old.value().mode & 07777;
        // Best effort: only the owner or root can give the file back to its
        // owner, and an unprivileged user's copy simply stays theirs.
        if (old.value().owner != ::geteuid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd_of(writer.fd_.get()), old.value().owner, static_cast<gid_t>(-1));
        }
    }
    if (::fchmod(fd_of(writer.fd_.get()), mode) != 0) return Error{os_error_text(errno)};
    return writer;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!temp_.empty()) ::unlinkat(fd_of(folder_.handle()), temp_.c_str(), 0);
}

Result<void> AtomicFileWriter::write(std::string_view data) {
    if (!fd_.valid()) return Error{os_error_text(EBADF)};
    if (const int failure = write_all(fd_.get(), data); failure != 0) return Error{os_error_text(failure)};
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (!fd_.valid()) return Error{os_error_text(EBADF)};
    if (::fsync(fd_of(fd_.get())) != 0 || fd_.close() != 0) return Error{os_error_text(errno)};
    // A link put at the target's name meanwhile is replaced by the file, not
    // written through.
    if (::renameat(fd_of(folder_.handle()), temp_.c_str(), fd_of(folder_.handle()), target_.c_str()) != 0) return Error{os_error_text(errno)};
    temp_.clear();
    // The rename itself is on disk only once the folder is flushed; the new
    // content is complete either way, so a failure here is not reported.
    folder_.sync();
    return {};
}



Result<void> create_file_whole(const Folder& folder, std::string_view name, std::string_view content, std::uint32_t mode,
                               int* code) {
    int ignored = 0;
    int& failure = code != nullptr ? *code : ignored;
    failure = 0;
    if (!is_plain_name(name)) {
        failure = EINVAL;
        return Error{folder.shown(name) + " : nom refusé"};
    }
    std::string temp;
    UniqueFile fd;
    for (int attempt = 0; attempt < detail::TEMP_ATTEMPTS && !fd.valid(); ++attempt) {
        temp = detail::temporary_name(name);
        fd.reset(::openat(fd_of(folder.handle()), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) {
        failure = errno;
        return Error{os_error_text(path_text(folder.path()), failure)};
    }
    if (::fchmod(fd_of(fd.get()), mode) != 0) failure = errno;
    if (failure == 0) failure = write_all(fd.get(), content);
    if (failure == 0 && ::fsync(fd_of(fd.get())) != 0) failure = errno;
    if (failure == 0 && fd.close() != 0) failure = errno;
    if (failure == 0 && ::linkat(fd_of(folder.handle()), temp.c_str(), fd_of(folder.handle()), std::string(name).c_str(), 0) != 0) {
        failure = errno;
    }
    ::unlinkat(fd_of(folder.handle()), temp.c_str(), 0);
    if (failure != 0) return Error{os_error_text(path_text(folder.inside(name)), failure)};
    folder.sync();
    return {};
}


}  // namespace vistamat

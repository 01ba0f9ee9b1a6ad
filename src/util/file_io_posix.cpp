/*
 * Reads, writes, flushes, cuts and locks already opened files through POSIX calls, with NativeFile
 * cast back to the int descriptor at each call. The read and write loops start again on EINTR and
 * go on after partial transfers, so a caller sees complete results or an error. Failures carry
 * errno, either as text inside a Result or as a bare code where 0 means success.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/posix_entry.hpp"

namespace vistamat {

int close_native(NativeFile file) { return ::close(static_cast<int>(file)) == 0 ? 0 : errno; }

Result<UniqueFile> open_for_reading(const std::filesystem::path& path) {
    // O_NONBLOCK makes opening a FIFO return at once; it changes nothing
    // for a regular file.
    UniqueFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return Error{os_error_text(errno)};
    return file;
}

Result<std::string> read_to_end(NativeFile file, std::size_t expected, std::size_t limit) {
    std::string content;
    // Reserving min(expected, limit) keeps a huge reported size from allocating more than the
    // caller allows.
    content.reserve(std::min(expected, limit));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(file), buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        // It may grow while it is read.
        if (static_cast<std::size_t>(n) > limit - content.size()) return Error{std::string(TOO_LARGE)};
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::size_t> read_at(NativeFile file, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        // pread takes an explicit offset, so each turn resumes at offset + got: after 100 bytes
        // from offset 4096, the next read starts at 4196.
        const ssize_t n = ::pread(static_cast<int>(file), buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{os_error_text(errno)};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

int write_all(NativeFile file, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(static_cast<int>(file), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int sync_file(NativeFile file) { return ::fsync(static_cast<int>(file)) == 0 ? 0 : errno; }

int truncate_file(NativeFile file, std::uint64_t size) {
    return ::ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

// With an empty name, AT_EMPTY_PATH makes the lookup describe the descriptor itself, so no path is
// resolved again.
Result<EntryInfo> info_of(NativeFile file) { return posix::entry_info(static_cast<int>(file), "", AT_EMPTY_PATH); }

LockOutcome try_lock(NativeFile file, int& code) {
    code = 0;
    // LOCK_NB turns waiting into EWOULDBLOCK, which is the one code reported as HeldElsewhere.
    if (::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0) return LockOutcome::Locked;
    code = errno;
    return code == EWOULDBLOCK ? LockOutcome::HeldElsewhere : LockOutcome::Failed;
}

}  // namespace vistamat

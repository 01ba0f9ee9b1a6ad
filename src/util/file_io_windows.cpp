/*
 * Does the file work on Windows handles: opening, describing, reading, writing, flushing, cutting
 * and locking. Paths go through windows::open_path, which decides whether a link is followed, and
 * the handle can then be described by windows::entry_info. System calls report failure through
 * GetLastError, so the code is fetched right after the failing call, before another call can
 * replace it. Transfers are looped because one ReadFile or WriteFile call takes only a 32-bit
 * count.
 */
#include <windows.h>

#include <algorithm>

#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/windows_file.hpp"

namespace vistamat {

namespace {

// FILETIME counts 100 ns steps from 1601; the program counts from 1970.
std::int64_t nanoseconds(const FILETIME& time) {
    // Counted in 100 ns ticks: 11,644,473,600 seconds times 10,000,000. A tick count 10,000,000
    // above it gives 1,000,000,000 ns, one second after the start of 1970.
    constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000LL;
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - FROM_1601_TO_1970) * 100;
}

int last_error() { return static_cast<int>(::GetLastError()); }

}  // namespace

// Returns NO_FILE on failure and leaves the reason in GetLastError for the caller. Without
// `follow`, a link is opened as itself, so the open succeeds on it and the caller must check the
// kind afterwards.
NativeFile windows::open_path(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                              DWORD flags, bool follow) {
    if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return handle == INVALID_HANDLE_VALUE ? NO_FILE : native_of(handle);
}

Result<EntryInfo> windows::entry_info(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return Error{os_error_text(last_error())};
    EntryInfo entry;
    // The link test comes first because a junction or a link to a folder carries the directory
    // attribute too, and would otherwise pass for a plain folder.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.kind = EntryKind::Link;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Folder;
    } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
        // A pipe or a console also yields a handle; only a disk file counts as regular.
        entry.kind = EntryKind::Regular;
    } else {
        entry.kind = EntryKind::Other;
    }
    // Volume serial and file index together identify the file, which is how Folder::same_as
    // compares two handles. Owner and mode are not filled in here.
    entry.device = info.dwVolumeSerialNumber;
    entry.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    entry.modified_ns = nanoseconds(info.ftLastWriteTime);
    // NTFS records when a file was made; a picture moved in keeps it.
    entry.created_ns = nanoseconds(info.ftCreationTime);
    return entry;
}

int close_native(NativeFile file) { return ::CloseHandle(windows::handle_of(file)) ? 0 : last_error(); }

Result<UniqueFile> open_for_reading(const std::filesystem::path& path) {
    UniqueFile file(windows::open_path(path, GENERIC_READ, windows::SHARE_ALL, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, true));
    if (!file.valid()) return Error{os_error_text(last_error())};
    return file;
}

Result<std::string> read_to_end(NativeFile file, std::size_t expected, std::size_t limit) {
    std::string content;
    content.reserve(std::min(expected, limit));
    char buffer[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(windows::handle_of(file), buffer, sizeof buffer, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            // A broken pipe means the writer has closed its end, so what was read so far is the
            // whole content.
            if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return content;
            return Error{os_error_text(static_cast<int>(code))};
        }
        if (n == 0) return content;
        // It may grow while it is read.
        if (n > limit - content.size()) return Error{std::string(TOO_LARGE)};
        content.append(buffer, n);
    }
}

Result<std::size_t> read_at(NativeFile file, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        // An OVERLAPPED offset reads there without moving the handle's own
        // position, as pread does.
        OVERLAPPED at{};
        const std::uint64_t position = offset + got;
        // The 64-bit position is split in two halves: 5 GiB (5368709120) gives OffsetHigh 1 and
        // Offset 1073741824.
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // The cap keeps the count within a DWORD; a 3 GiB request is served by at least three
        // reads.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size - got, 1U << 30));
        DWORD n = 0;
        if (!::ReadFile(windows::handle_of(file), buffer + got, wanted, &n, &at)) {
            const DWORD code = ::GetLastError();
            // A read at or past the end fails with this code when an offset is given; it ends the
            // loop with a short count, not an error.
            if (code == ERROR_HANDLE_EOF) break;
            return Error{os_error_text(static_cast<int>(code))};
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

int write_all(NativeFile file, std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
        // On failure, the pieces written by earlier turns stay in the file.
        if (!::WriteFile(windows::handle_of(file), data.data(), wanted, &n, nullptr)) return last_error();
        data.remove_prefix(n);
    }
    return 0;
}

int sync_file(NativeFile file) { return ::FlushFileBuffers(windows::handle_of(file)) ? 0 : last_error(); }

int truncate_file(NativeFile file, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the length directly, with no need to move the handle's position to the new end first.
    return ::SetFileInformationByHandle(windows::handle_of(file), FileEndOfFileInfo, &end, sizeof end) ? 0
                                                                                                        : last_error();
}

Result<EntryInfo> info_of(NativeFile file) { return windows::entry_info(windows::handle_of(file)); }

LockOutcome try_lock(NativeFile file, int& code) {
    code = 0;
    OVERLAPPED whole{};
    // The zeroed OVERLAPPED starts the range at byte 0, and the two MAXDWORD halves stretch it
    // over any real file length, so lockers of the same file always collide.
    if (::LockFileEx(windows::handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
        return LockOutcome::Locked;
    }
    code = last_error();
    return code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION ? LockOutcome::HeldElsewhere
                                                                           : LockOutcome::Failed;
}

}  // namespace vistamat

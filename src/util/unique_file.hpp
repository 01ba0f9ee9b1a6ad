#pragma once

#include <cstdint>
#include <utility>

namespace vistamat {

// The system's handle of an open file or folder: a descriptor on POSIX, a
// HANDLE on Windows, both held in one integer so that no header above the
// platform files needs to know which. Both systems use -1 for "none"
// (INVALID_HANDLE_VALUE is (HANDLE)-1).
using NativeFile = std::intptr_t;
inline constexpr NativeFile NO_FILE = -1;

// Closes `file`; 0 or the system's error code. For a file being written,
// close's own failure may be the first word of a failed write-back.
int close_native(NativeFile file);

// Owns a NativeFile and closes it once.
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(NativeFile file) : file_(file) {}
    UniqueFile(UniqueFile&& other) noexcept : file_(std::exchange(other.file_, NO_FILE)) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) reset(std::exchange(other.file_, NO_FILE));
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { reset(); }

    NativeFile get() const { return file_; }
    bool valid() const { return file_ != NO_FILE; }

    // Closes now: 0 or the system's error code.
    int close() { return close_native(std::exchange(file_, NO_FILE)); }

    void reset(NativeFile file = NO_FILE) {
        if (file_ != NO_FILE) close_native(file_);
        file_ = file;
    }

private:
    NativeFile file_ = NO_FILE;
};

}  // namespace vistamat

#pragma once

// Windows files of the platform layer only.

#include <windows.h>

#include <filesystem>

#include "util/entry_info.hpp"
#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat::windows {

inline HANDLE handle_of(NativeFile file) { return reinterpret_cast<HANDLE>(file); }
inline NativeFile native_of(HANDLE handle) { return reinterpret_cast<NativeFile>(handle); }

// Others may read, write, rename and delete a file we hold open, as on
// POSIX: a decoder or the operator's file manager must never be refused
// because the program is reading a picture or appending to its log.
inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW on the path's own wide form; a reparse point (a symbolic link
// or junction) at the last name is opened itself, never followed, unless
// `follow` is set. NO_FILE and GetLastError() on failure.
NativeFile open_path(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                     bool follow = false);

// What the open handle is, its kind decided by its attributes (a reparse
// point is a Link).
Result<EntryInfo> entry_info(HANDLE handle);

}  // namespace vistamat::windows

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/entry_info.hpp"
#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

// The whole content of a regular file of at most `limit` bytes. Anything
// else is refused without waiting: a FIFO (whose reader would wait for a
// writer for ever), a device such as /dev/zero (which never ends), a
// folder, a file larger than `limit`. The error is os_error_text's form, or
// "ce n'est pas un fichier ordinaire", or "fichier trop grand (…)".
inline constexpr std::size_t NO_SIZE_LIMIT = static_cast<std::size_t>(-1);
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit = NO_SIZE_LIMIT);

// Opens `path` as given, links followed (the caller's own choice of path),
// for reading; a FIFO is opened without waiting for a writer. The error is
// os_error_text's form.
Result<UniqueFile> open_for_reading(const std::filesystem::path& path);

// The rest of what `file` reads, at most `limit` bytes; `expected` (the size
// fstat gave) sizes the buffer once, since growing it by doubling would
// hold up to twice a large picture at the moment of the last copy. The
// error is os_error_text's form, or TOO_LARGE.
inline constexpr std::string_view TOO_LARGE = "fichier trop grand";
Result<std::string> read_to_end(NativeFile file, std::size_t expected, std::size_t limit = NO_SIZE_LIMIT);

// Up to `size` bytes of `file` from `offset` (the handle's own offset is
// left alone), fewer only at the end of the file, going on after
// short reads and interruptions. The error is os_error_text's form.
Result<std::size_t> read_at(NativeFile file, char* buffer, std::size_t size, std::uint64_t offset);

// Writes every byte, going on after short writes and interruptions.
// Gives 0 or the system's error code.
int write_all(NativeFile file, std::string_view data);

// Flushes what was written to the disk itself: 0 or the system's error code.
int sync_file(NativeFile file);

// Cuts the file to `size` bytes: 0 or the system's error code.
int truncate_file(NativeFile file, std::uint64_t size);

// What the open file is.
Result<EntryInfo> info_of(NativeFile file);

// An exclusive lock on the whole open file, without waiting; the system
// drops it when the handle is closed, crash included.
enum class LockOutcome : std::uint8_t { Locked, HeldElsewhere, Failed };
LockOutcome try_lock(NativeFile file, int& code);

}  // namespace vistamat

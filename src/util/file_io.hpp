#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat {

// The whole content of a regular file of at most `limit` bytes. Anything
// else is refused without waiting: a FIFO (whose reader would wait for a
// writer for ever), a device such as /dev/zero (which never ends), a
// folder, a file larger than `limit`. The error is os_error_text's form, or
// "ce n'est pas un fichier ordinaire", or "fichier trop grand (…)".
inline constexpr std::size_t NO_SIZE_LIMIT = static_cast<std::size_t>(-1);
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit = NO_SIZE_LIMIT);

// The rest of what `fd` reads, at most `limit` bytes; `expected` (the size
// fstat gave) sizes the buffer once, since growing it by doubling would
// hold up to twice a large picture at the moment of the last copy. The
// error is os_error_text's form, or TOO_LARGE.
inline constexpr std::string_view TOO_LARGE = "fichier trop grand";
Result<std::string> read_to_end(int fd, std::size_t expected, std::size_t limit = NO_SIZE_LIMIT);

// Up to `size` bytes of `fd` from `offset` (pread: the descriptor's own
// offset is left alone), fewer only at the end of the file, going on after
// short reads and interruptions. The error is os_error_text's form.
Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset);

// Writes every byte, going on after short writes and interruptions.
// Gives 0 or the errno of the failure.
int write_all(int fd, std::string_view data);

}  // namespace vistamat

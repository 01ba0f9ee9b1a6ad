#pragma once

// What happens locally after a picture went out: the preview copy the
// window shows, and the move into the archive folder. Both folders may be
// written by others too (the watched folder is the decoder's), so every
// file here is reached through its folder's descriptor and never through
// a link.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "util/folder.hpp"
#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

// Replaces the preview `file` with `bytes` (creating its folder) so that the
// window never reads a half-written copy. Refused, with the reason, when
// the folder or the file is a link, or cannot be written.
Result<void> write_preview(const std::filesystem::path& file, std::string_view bytes);
// The same with the first `size` bytes of the file open at `fd` (a picture
// from open_picture, with its listed size: what was sent), copied a chunk
// at a time so that a picture of any size is never held in memory. Read
// with pread from the start, so the descriptor's offset does not matter.
// A file that now ends before `size` is refused ("a raccourci") and the
// old preview stays.
Result<void> write_preview(const std::filesystem::path& file, NativeFile fd, std::uint64_t size);

// The longest file name most file systems take, in bytes.
inline constexpr std::size_t NAME_LIMIT = 255;

// "HHMMSS_name" for a picture archived at local time `when`.
std::string archive_name(const std::tm& when, const std::filesystem::path& picture);

// `name` itself when it has at most `limit` bytes; else the same name with
// the middle of its stem cut out (marked "…"), keeping its start (the time
// of archiving), its end and its extension, cut between characters.
std::string fit_name(std::string_view name, std::size_t limit = NAME_LIMIT);

// Moves `picture` of `from` into `archive` as `name`, or as "stem (2).ext",
// "stem (3).ext"… when that name is taken: an archived picture is never
// overwritten. Every name is fitted to NAME_LIMIT. `claim`, when given, is
// told the final name just before the move and can refuse it, with its
// reason. Gives the name used, or why the picture could not be moved.
Result<std::string> move_to_archive(const Folder& from, const std::string& picture, const Folder& archive,
                                    const std::string& name,
                                    const std::function<Result<void>(const std::string&)>& claim = {});

// With no archive sub-folder the pictures stay in the watched folder under
// their archive names; this hidden list there keeps them from being taken
// again, also after a restart.
inline constexpr std::string_view ARCHIVE_LEDGER = ".vistamat-archive";
std::set<std::string> read_archive_ledger(const Folder& folder);
std::set<std::string> read_archive_ledger(const std::filesystem::path& folder);
// Refused when the list is a link or not a regular file (then the reason).
Result<void> add_to_archive_ledger(const Folder& folder, const std::string& name);
Result<void> add_to_archive_ledger(const std::filesystem::path& folder, const std::string& name);

}  // namespace vistamat

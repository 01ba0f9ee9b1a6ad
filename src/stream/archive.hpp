#pragma once

// What happens locally after a picture went out: the preview copy the
// window shows, and the move into the archive folder.

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vistamat {

// Replaces the preview `file` with `bytes` (creating its folder) so that the
// window never reads a half-written copy. False when the folder or the file
// cannot be written.
bool write_preview(const std::filesystem::path& file, std::string_view bytes);

// "HHMMSS_name" for a picture archived at local time `when`.
std::string archive_name(const std::tm& when, const std::filesystem::path& picture);

// Moves `picture` into `folder` (created when missing) as `name`, or as
// "stem (2).ext", "stem (3).ext"… when that name is taken: an archived
// picture is never overwritten. `claim`, when given, is told the final name
// just before the move and can refuse it. Gives the name used, or nullopt.
std::optional<std::string> move_to_archive(const std::filesystem::path& picture, const std::filesystem::path& folder,
                                           const std::string& name,
                                           const std::function<bool(const std::string&)>& claim = {});

// With no archive sub-folder the pictures stay in the watched folder under
// their archive names; this hidden list there keeps them from being taken
// again, also after a restart.
inline constexpr std::string_view ARCHIVE_LEDGER = ".vistamat-archive";
std::set<std::string> read_archive_ledger(const std::filesystem::path& folder);
bool add_to_archive_ledger(const std::filesystem::path& folder, const std::string& name);

}  // namespace vistamat

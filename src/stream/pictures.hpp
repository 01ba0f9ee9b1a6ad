#pragma once

// Finding the pictures a stream publishes: the JPEG files directly inside
// its local folder, oldest first. Plain file-system functions, no network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vistamat {

// A file seen at one moment: a picture rewritten under the same name later
// is a different picture.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t size = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

struct Candidate {
    std::filesystem::path path;
    FileIdentity identity;
    // Birth time where the file system records one, else the last change.
    std::int64_t created_ns = 0;
};

// The extension is exactly three characters, "jpg" in any ASCII case.
bool is_picture_name(std::string_view file_name);

struct CandidateFilter {
    // Pictures changed this recently may still be being written.
    std::chrono::nanoseconds settle{std::chrono::seconds(1)};
    // Published already but could not be moved away.
    const std::set<FileIdentity>* published = nullptr;
    // File names to leave alone (pictures archived into the folder itself).
    const std::set<std::string>* archived_names = nullptr;
};

// Candidates in publishing order, oldest creation first (stable), or
// nullopt when the folder cannot be listed. Each file's attributes are
// read once.
std::optional<std::vector<Candidate>> list_candidates(const std::filesystem::path& folder,
                                                      const CandidateFilter& filter);

}  // namespace vistamat

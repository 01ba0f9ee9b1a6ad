#include "stream/pictures.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "util/ascii.hpp"

namespace vistamat {

namespace {

std::int64_t nanoseconds(const struct statx_timestamp& stamp) {
    return static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
}

std::int64_t now_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool is_picture_name(std::string_view file_name) {
    // A leading dot starts a hidden name, not an extension.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || file_name.size() - dot != 4) return false;
    return equals_ignoring_ascii_case(file_name.substr(dot + 1), "jpg");
}

std::optional<std::vector<Candidate>> list_candidates(const std::filesystem::path& folder,
                                                      const CandidateFilter& filter) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;

    const std::int64_t now = now_ns();
    std::vector<Candidate> candidates;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (!is_picture_name(name)) continue;
        if (filter.archived_names != nullptr && filter.archived_names->contains(name)) continue;

        struct statx info {};
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME,
                    &info) != 0 ||
            !S_ISREG(info.stx_mode)) {
            continue;
        }
        Candidate candidate{path,
                            FileIdentity{(std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor,
                                         info.stx_ino, nanoseconds(info.stx_mtime), info.stx_size},
                            0};
        candidate.created_ns = (info.stx_mask & STATX_BTIME) != 0 ? nanoseconds(info.stx_btime)
                                                                  : candidate.identity.modified_ns;
        const std::int64_t age = now - candidate.identity.modified_ns;
        if (age >= 0 && age < filter.settle.count()) continue;
        if (filter.published != nullptr && filter.published->contains(candidate.identity)) continue;
        candidates.push_back(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.created_ns < b.created_ns; });
    return candidates;
}

}  // namespace vistamat

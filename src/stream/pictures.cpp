/*
 * Turns a folder's contents into the one picture to publish next. list_candidates drops entries by
 * name before asking for their attributes, then by type, age and identity, and sorts the rest by
 * creation time. first_ready walks that order and opens files only until one can go. Completeness
 * is judged from the first two bytes and the last non-zero ones, by the same rule in memory and on
 * disk. Nothing is kept between calls, so a picture passed over is judged afresh next time.
 */
#include "stream/pictures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "util/ascii.hpp"
#include "util/unique_fd.hpp"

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

// How much of a file's end is read at a time, looking for its last bytes
// behind any padding.
constexpr std::uint64_t TAIL_BLOCK = 64 * 1024;

bool starts_like_jpeg(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8'; }

// Exactly `size` bytes at `offset`, or false.
bool read_at(int fd, char* buffer, std::uint64_t size, std::uint64_t offset) {
    // pread may return fewer bytes than asked, so the rest is requested again; 0 means the file
    // ends too early and fails the read.
    while (size > 0) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        size -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool is_picture_name(std::string_view file_name) {
    // A leading dot starts a hidden name, not an extension.
    const auto dot = file_name.rfind('.');
    // The 4 counts the dot: "a.jpg" has size 5 and its dot at 1.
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
        // Major number in the high half, minor in the low: device 8:1 becomes 0x800000001.
        Candidate candidate{path,
                            FileIdentity{(std::uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor,
                                         info.stx_ino, nanoseconds(info.stx_mtime), info.stx_size},
                            0};
        candidate.created_ns = (info.stx_mask & STATX_BTIME) != 0 ? nanoseconds(info.stx_btime)
                                                                  : candidate.identity.modified_ns;
        const std::int64_t age = now - candidate.identity.modified_ns;
        // A modification time in the future gives a negative age and is let through; otherwise the
        // file would be held back until the clock caught up.
        if (age >= 0 && age < filter.settle.count()) continue;
        if (filter.published != nullptr && filter.published->contains(candidate.identity)) continue;
        candidates.push_back(std::move(candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.created_ns < b.created_ns; });
    return candidates;
}

Completeness completeness(std::string_view bytes) {
    if (bytes.empty()) return Completeness::Empty;
    // Without a JPEG start there is no end marker to wait for, so such content is never held back
    // as unfinished.
    if (!starts_like_jpeg(bytes)) return Completeness::Whole;
    // Trailing zeros are padding: FF D8 FF D9 00 00 gives last = 3 and is whole. The search always
    // finds something, since the first byte is FF.
    const auto last = bytes.find_last_not_of('\0');
    // The end marker cannot share a byte with the start marker.
    const bool ends = last >= 3 && bytes[last] == '\xD9' && bytes[last - 1] == '\xFF';
    return ends ? Completeness::Whole : Completeness::Unfinished;
}

std::optional<Completeness> file_completeness(const std::filesystem::path& file, std::uint64_t size) {
    if (size == 0) return Completeness::Empty;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    if (size <= TAIL_BLOCK) {
        std::string bytes(size, '\0');
        if (!read_at(fd.get(), bytes.data(), size, 0)) return std::nullopt;
        return completeness(bytes);
    }
    char head[2];
    if (!read_at(fd.get(), head, sizeof head, 0)) return std::nullopt;
    if (!starts_like_jpeg(std::string_view(head, sizeof head))) return Completeness::Whole;
    // Backwards from the end, past the padding. Each block also reads the
    // byte before it, so that a marker across two blocks is seen whole.
    std::string block(TAIL_BLOCK + 1, '\0');
    // With 150000 bytes the blocks start at 84464, 18928 and 0; the first two are read from one
    // byte earlier.
    for (std::uint64_t end = size; end > 0;) {
        const std::uint64_t start = end > TAIL_BLOCK ? end - TAIL_BLOCK : 0;
        const std::uint64_t from = start > 0 ? start - 1 : 0;
        if (!read_at(fd.get(), block.data(), end - from, from)) return std::nullopt;
        const std::string_view view(block.data(), end - from);
        const auto last = view.find_last_not_of('\0');
        // If only the extra byte is non-zero, it is left to the next block, where the byte before
        // it is visible too. This also keeps last - 1 below from going under zero.
        if (last == std::string_view::npos || (from < start && last == 0)) {
            end = start;
            continue;
        }
        const bool ends = from + last >= 3 && view[last] == '\xD9' && view[last - 1] == '\xFF';
        return ends ? Completeness::Whole : Completeness::Unfinished;
    }
    // Reached only when the file changed after its head was read and now holds nothing but zeros.
    return Completeness::Unfinished;
}

std::optional<ReadyPicture> first_ready(const std::vector<Candidate>& candidates,
                                        std::chrono::nanoseconds unfinished_wait) {
    const std::int64_t now = now_ns();
    for (const auto& candidate : candidates) {
        const auto state = file_completeness(candidate.path, candidate.identity.size);
        if (!state || *state == Completeness::Whole) return ReadyPicture{candidate, false};
        if (*state == Completeness::Empty) continue;
        const std::int64_t age = now - candidate.identity.modified_ns;
        // A recent unfinished picture is passed over, so a newer whole one may go first. Once the
        // wait is over, or if its time lies in the future, it is returned flagged as unfinished.
        if (age < 0 || age >= unfinished_wait.count()) return ReadyPicture{candidate, true};
    }
    return std::nullopt;
}

}  // namespace vistamat

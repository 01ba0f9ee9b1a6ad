#include "publishing/pictures.hpp"

#include <algorithm>
#include <chrono>

#include "util/ascii.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

namespace {

// The wall clock, as the files' own times count: nanoseconds since 1970.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// How much of a file's end is read at a time, looking for its last bytes
// behind any padding.
constexpr std::uint64_t TAIL_BLOCK = 64 * 1024;

bool starts_like_jpeg(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xD8'; }

// Exactly `size` bytes at `offset`, or false.
bool read_exactly(NativeFile fd, char* buffer, std::uint64_t size, std::uint64_t offset) {
    const auto got = read_at(fd, buffer, static_cast<std::size_t>(size), offset);
    return got && got.value() == size;
}

}  // namespace

bool is_picture_name(std::string_view file_name) {
    // A leading dot starts a hidden name, not an extension.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || file_name.size() - dot != 4) return false;
    return equals_ignoring_ascii_case(file_name.substr(dot + 1), "jpg");
}

std::optional<Listing> list_folder(const Folder& folder, const CandidateFilter& filter) {
    auto names = folder.names();
    if (!names) return std::nullopt;

    const std::int64_t now = now_ns();
    Listing listing;
    for (auto& name : names.value()) {
        if (!is_picture_name(name)) continue;
        if (filter.archived_names != nullptr && filter.archived_names->contains(name)) continue;
        const auto info = folder.examine(name);
        // Gone since the listing, or unreadable: passed over.
        if (!info || info.value().kind == EntryKind::Missing) continue;
        const EntryInfo& entry = info.value();
        // A folder named like a picture is simply not one.
        if (entry.kind == EntryKind::Folder) continue;
        if (entry.kind != EntryKind::Regular) {
            listing.refused.push_back(RefusedEntry{name, entry.kind});
            continue;
        }
        Candidate candidate{folder.inside(name), name,
                            FileIdentity{entry.device, entry.inode, entry.modified_ns, entry.size}, entry.created_ns};
        const std::int64_t age = now - candidate.identity.modified_ns;
        if (age >= 0 && age < filter.settle.count()) continue;
        if (filter.published != nullptr && filter.published->contains(candidate.identity)) continue;
        listing.candidates.push_back(std::move(candidate));
    }
    std::stable_sort(listing.candidates.begin(), listing.candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.created_ns < b.created_ns; });
    return listing;
}

std::optional<std::vector<Candidate>> list_candidates(const Folder& folder, const CandidateFilter& filter) {
    auto listing = list_folder(folder, filter);
    if (!listing) return std::nullopt;
    return std::move(listing->candidates);
}

std::optional<std::vector<Candidate>> list_candidates(const std::filesystem::path& folder,
                                                      const CandidateFilter& filter) {
    const auto opened = Folder::open(folder);
    if (!opened) return std::nullopt;
    return list_candidates(opened.value(), filter);
}

// Opened again without following anything.
Result<OpenedFile> open_picture(const Folder& folder, const Candidate& picture) {
    auto opened = folder.open_file(picture.name);
    if (!opened) return opened;
    const EntryInfo& now = opened.value().info;
    if (now.device != picture.identity.device || now.inode != picture.identity.inode) {
        return Error{folder.shown(picture.name) + " a été remplacé depuis la lecture du dossier"};
    }
    return opened;
}

ftp::Source picture_source(const Folder& folder, const Candidate& picture, const OpenedFile& file) {
    // The listed size, not the one of the moment: a decoder still writing
    // may add to the file, and what is sent must be what was judged whole.
    return [fd = file.fd.get(), size = picture.identity.size, sent = std::uint64_t{0},
            shown = folder.shown(picture.name)](char* buffer,
                                                std::size_t capacity) mutable -> ftp::Outcome<std::size_t> {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - sent));
        // Filled whole where the file allows: fewer, fuller writes.
        const auto got = read_at(fd, buffer, wanted, sent);
        if (!got) return ftp::Failure{ftp::Cause::BadArgument, shown + " : " + got.error(), {}};
        // Cut by whoever can write the folder since it was listed: the
        // server must not take what was sent for the whole picture.
        if (got.value() < wanted) {
            return ftp::Failure{ftp::Cause::BadArgument, shown + " a raccourci pendant l'envoi", {}};
        }
        sent += got.value();
        return got.value();
    };
}

Result<std::string> read_picture(const Folder& folder, const Candidate& picture) {
    auto opened = open_picture(folder, picture);
    if (!opened) return Error{opened.error()};
    auto content = read_to_end(opened.value().fd.get(), opened.value().info.size);
    if (!content) return Error{folder.shown(picture.name) + " : " + content.error()};
    return content;
}

Completeness completeness(std::string_view bytes) {
    if (bytes.empty()) return Completeness::Empty;
    if (!starts_like_jpeg(bytes)) return Completeness::Whole;
    const auto last = bytes.find_last_not_of('\0');
    // The end marker cannot share a byte with the start marker.
    const bool ends = last >= 3 && bytes[last] == '\xD9' && bytes[last - 1] == '\xFF';
    return ends ? Completeness::Whole : Completeness::Unfinished;
}

namespace {

std::optional<Completeness> completeness_of(const UniqueFile& fd, std::uint64_t size) {
    if (size == 0) return Completeness::Empty;
    if (size <= TAIL_BLOCK) {
        std::string bytes(size, '\0');
        if (!read_exactly(fd.get(), bytes.data(), size, 0)) return std::nullopt;
        return completeness(bytes);
    }
    char head[2];
    if (!read_exactly(fd.get(), head, sizeof head, 0)) return std::nullopt;
    if (!starts_like_jpeg(std::string_view(head, sizeof head))) return Completeness::Whole;
    // Backwards from the end, past the padding. Each block also reads the
    // byte before it, so that a marker across two blocks is seen whole.
    std::string block(TAIL_BLOCK + 1, '\0');
    for (std::uint64_t end = size; end > 0;) {
        const std::uint64_t start = end > TAIL_BLOCK ? end - TAIL_BLOCK : 0;
        const std::uint64_t from = start > 0 ? start - 1 : 0;
        if (!read_exactly(fd.get(), block.data(), end - from, from)) return std::nullopt;
        const std::string_view view(block.data(), end - from);
        const auto last = view.find_last_not_of('\0');
        if (last == std::string_view::npos || (from < start && last == 0)) {
            end = start;
            continue;
        }
        const bool ends = from + last >= 3 && view[last] == '\xD9' && view[last - 1] == '\xFF';
        return ends ? Completeness::Whole : Completeness::Unfinished;
    }
    return Completeness::Unfinished;
}

}  // namespace

std::optional<Completeness> file_completeness(const Folder& folder, const Candidate& picture) {
    if (picture.identity.size == 0) return Completeness::Empty;
    const auto opened = open_picture(folder, picture);
    if (!opened) return std::nullopt;
    return completeness_of(opened.value().fd, picture.identity.size);
}

std::optional<Completeness> file_completeness(const std::filesystem::path& file, std::uint64_t size) {
    if (size == 0) return Completeness::Empty;
    const auto folder = Folder::open(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."));
    if (!folder) return std::nullopt;
    const auto opened = folder.value().open_file(path_text(file.filename()));
    if (!opened) return std::nullopt;
    return completeness_of(opened.value().fd, size);
}

std::optional<ReadyPicture> first_ready(const Folder& folder, const std::vector<Candidate>& candidates,
                                        std::chrono::nanoseconds unfinished_wait,
                                        std::map<std::string, std::string>* unreadable) {
    const std::int64_t now = now_ns();
    for (const auto& candidate : candidates) {
        // Not a picture yet, and nothing to open.
        if (candidate.identity.size == 0) continue;
        auto opened = open_picture(folder, candidate);
        std::optional<Completeness> state;
        if (opened) state = completeness_of(opened.value().fd, candidate.identity.size);
        if (!state) {
            if (unreadable != nullptr) {
                (*unreadable)[candidate.name] = opened ? folder.shown(candidate.name) + " : lecture impossible"
                                                       : opened.error();
            }
            continue;
        }
        if (*state == Completeness::Empty) continue;
        const bool unfinished = *state == Completeness::Unfinished;
        const std::int64_t age = now - candidate.identity.modified_ns;
        if (!unfinished || age < 0 || age >= unfinished_wait.count()) {
            return ReadyPicture{candidate, unfinished, std::move(opened).value()};
        }
    }
    return std::nullopt;
}

}  // namespace vistamat

#pragma once

// Finding the pictures a stream publishes: the JPEG files directly inside
// its local folder, oldest first, once the decoder has finished writing
// them. Plain file-system functions, no network.
//
// Whoever can write the watched folder chooses what is in it, so only
// regular files count, read through the folder's own descriptor: a link
// named like a picture would otherwise publish whatever it points at (a
// private key, the station's settings), and a FIFO would hold the stream.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ftp/source.hpp"
#include "util/folder.hpp"
#include "util/result.hpp"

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
    std::filesystem::path path;  // the folder's path and `name`, for messages
    std::string name;            // the name in the folder, as the system gives it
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

// An entry with a picture's name that is not a file to publish: a link, a
// FIFO, a socket, a device.
struct RefusedEntry {
    std::string name;
    EntryKind kind;
    bool operator==(const RefusedEntry&) const = default;
};

struct Listing {
    std::vector<Candidate> candidates;  // in publishing order
    std::vector<RefusedEntry> refused;
};

// Candidates in publishing order, oldest creation first (stable), and the
// entries refused, or nullopt when the folder cannot be listed. Each
// entry's attributes are read once, a link never followed.
std::optional<Listing> list_folder(const Folder& folder, const CandidateFilter& filter);
std::optional<std::vector<Candidate>> list_candidates(const Folder& folder, const CandidateFilter& filter);
std::optional<std::vector<Candidate>> list_candidates(const std::filesystem::path& folder,
                                                      const CandidateFilter& filter);

// The very file that was listed, opened for reading: a name that now holds
// another file, a link or anything but a regular file is refused, with the
// reason. Its descriptor serves the upload (picture_source), the preview
// (write_preview) and file_completeness below, each reading from an offset
// of its own, so one opening serves all three.
Result<OpenedFile> open_picture(const Folder& folder, const Candidate& picture);

// The upload of an opened picture, pulled a chunk at a time (ftp::Source):
// its bytes from its start, exactly picture.identity.size of them, the
// size it was listed with. Bytes the decoder added since are not sent; a
// file that now ends before that size fails the upload (Cause::BadArgument,
// "« folder/name » a raccourci pendant l'envoi"), as does a read error. It
// reads with pread, leaving the descriptor's offset alone. `file` must
// stay open while the source is used.
ftp::Source picture_source(const Folder& folder, const Candidate& picture, const OpenedFile& file);

// The whole picture, read from the very file that was listed (see
// open_picture). Holds the picture in memory: for small files only.
Result<std::string> read_picture(const Folder& folder, const Candidate& picture);

// What a file's bytes say about the decoder that writes it.
enum class Completeness {
    Empty,       // not a picture yet
    Whole,
    Unfinished,  // a JPEG without its end marker
};

// A file that starts with the JPEG start marker (FF D8) is whole once it
// ends with the end marker (FF D9), zero bytes allowed after it; any other
// file is whole as soon as it holds a byte.
Completeness completeness(std::string_view bytes);

// The same for a listed picture, reading only its first bytes and its last
// ones; nullopt when it cannot be read (or is no longer the file listed).
std::optional<Completeness> file_completeness(const Folder& folder, const Candidate& picture);
// The same for the file at `file`, of `size` bytes.
std::optional<Completeness> file_completeness(const std::filesystem::path& file, std::uint64_t size);

struct ReadyPicture {
    Candidate picture;
    // A JPEG that stayed without its end marker: it goes out as it is.
    bool unfinished = false;
    // Opened (open_picture) and judged once: the upload and the preview
    // read this very descriptor.
    OpenedFile file;
};

// The first of `candidates` that may go out now. Decoders write in bursts
// with pauses longer than the settle time, so an empty file or a JPEG
// without its end marker waits, without holding back the pictures behind
// it; a JPEG unchanged for `unfinished_wait` (or dated in the future) goes
// out as it is. A file that cannot be opened or read (another account's,
// one the decoder holds) is passed over too, and named in `unreadable`
// with why, when it is given.
std::optional<ReadyPicture> first_ready(const Folder& folder, const std::vector<Candidate>& candidates,
                                        std::chrono::nanoseconds unfinished_wait,
                                        std::map<std::string, std::string>* unreadable = nullptr);

}  // namespace vistamat

#pragma once

// The pictures of one watched folder that went out to one destination and
// are still in the folder: they stay when they cannot be moved into the
// archive (a folder the station cannot write), or until every stream that
// watches the folder has published them. This list keeps them from going
// out again, also after the stream or the whole program starts again.
//
// It lives in the station's own state folder, not in the watched folder,
// which the station may not be allowed to write. One line per picture:
//   "<inode> <modification time in ns since the epoch> <size> <file name>\n"
// A picture is recognised by the three numbers; the name is only there for
// whoever reads the file. The device is left out: every line describes a
// file of one folder, and a device number may change from one mount to the
// next.
//
// Earlier versions kept the list in the watched folder itself, as
// LEGACY_LEDGER: it is still read, never written.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "publishing/pictures.hpp"
#include "util/result.hpp"

namespace vistamat {

inline constexpr std::string_view LEGACY_LEDGER = ".vistamat-published";

class PublishedLedger {
public:
    // The list of the pictures of `folder` kept in the file `file`.
    PublishedLedger(std::filesystem::path folder, std::filesystem::path file)
        : folder_(std::move(folder)), file_(std::move(file)) {}

    // Reads the file the first time the folder can be listed, and rewrites
    // it without the lines whose picture is gone. False while the folder
    // cannot be listed: until then nothing can be told apart.
    bool load();

    // The pictures published and still in the folder.
    const std::set<FileIdentity>& identities() const { return identities_; }

    // Remembers `picture`, appended to the file and flushed, or in memory
    // alone for the object's life when the file cannot be written (then the
    // reason).
    Result<void> add(const Candidate& picture);

private:
    Result<void> append(std::string_view line);
    // Rewrites the file with the pictures of `listing` that are remembered.
    void compact(const std::vector<Candidate>& listing);

    std::filesystem::path folder_;
    std::filesystem::path file_;
    bool loaded_ = false;
    std::set<FileIdentity> identities_;
    std::size_t lines_ = 0;  // in the file, as far as this object knows
    std::size_t rewrite_at_ = 0;
    bool cut_short_ = false;  // the file ends inside a line
};

}  // namespace vistamat

#pragma once

// Pictures that went out but could not be moved into the archive stay in
// the watched folder; this list keeps them from going out again, also
// after the stream or the whole program starts again.
//
// It is a hidden file in that folder, one line per picture:
//   "<inode> <modification time in ns since the epoch> <size> <file name>\n"
// A picture is recognised by the three numbers; the name is only there for
// whoever reads the file. The device is left out: every line describes a
// file of the folder the list lives in, and a device number may change from
// one mount to the next.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "stream/pictures.hpp"
#include "util/result.hpp"

namespace vistamat {

inline constexpr std::string_view PUBLISHED_LEDGER = ".vistamat-published";

class PublishedLedger {
public:
    explicit PublishedLedger(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Reads the file the first time the folder can be listed, and rewrites
    // it without the lines whose picture is gone. False while the folder
    // cannot be listed: until then nothing can be told apart.
    bool load();

    // The pictures published and still in the folder.
    const std::set<FileIdentity>& identities() const { return identities_; }

    // Remembers `picture`, appended to the file and flushed, or in memory
    // alone for the stream's life when the file cannot be written or is a
    // link (then the reason).
    Result<void> add(const Candidate& picture);

private:
    Result<void> append(std::string_view line);
    // Rewrites the file with the pictures of `listing` that are remembered.
    void compact(const std::vector<Candidate>& listing);

    std::filesystem::path folder_;
    bool loaded_ = false;
    std::set<FileIdentity> identities_;
    std::size_t lines_ = 0;  // in the file, as far as this object knows
    std::size_t rewrite_at_ = 0;
    bool cut_short_ = false;  // the file ends inside a line
};

}  // namespace vistamat

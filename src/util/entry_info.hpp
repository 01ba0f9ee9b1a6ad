#pragma once

#include <cstdint>
#include <string_view>

namespace vistamat {

enum class EntryKind : std::uint8_t { Missing, Regular, Folder, Link, Other };

// A name's attributes, read without following a link.
struct EntryInfo {
    EntryKind kind = EntryKind::Missing;
    // Which file it is: device and inode, or volume serial and file index.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    // Birth time where the file system records one, else the last change.
    std::int64_t created_ns = 0;
    std::uint32_t owner = 0;  // user id; 0 on Windows
    std::uint32_t mode = 0;  // POSIX permission bits; 0 on Windows
};

// "est un lien symbolique", "n'est pas un fichier ordinaire"…: why an entry
// of this kind is not a file to read or write.
std::string_view refusal_reason(EntryKind kind);

}  // namespace vistamat

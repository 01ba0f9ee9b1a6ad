#pragma once

// Where a profile's pictures end up on a server, as a value that two
// profiles can be compared on. Two streams with the same destination must
// never interleave their publications: each shifts the same history.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace vistamat {

struct Destination {
    std::string host;  // ASCII letters in lower case: host names ignore case
    std::uint16_t port = 0;
    // The remote folder as a path from the server's root, "." and ".."
    // resolved, no trailing or doubled slash: "sstv", "/sstv/" and
    // "/a/../sstv" are one folder. "/" for the root. A relative folder is
    // entered from the root once the status picture went up, so it is
    // taken from there.
    std::string folder;

    bool operator==(const Destination&) const = default;
    auto operator<=>(const Destination&) const = default;

    // One line that names it: "host:port/folder".
    std::string text() const;
};

// The destination of `profile`, or nullopt when its host field names no
// server.
std::optional<Destination> destination_of(const FtpProfile& profile);

// For each slot (at its index), the first other active slot with the same
// destination, if any. Inactive profiles share nothing: they publish
// nothing.
std::array<std::optional<Slot>, PROFILE_COUNT> shared_destinations(const std::array<FtpProfile, PROFILE_COUNT>& profiles);

// A short, stable name for a key (a folder path, a destination) to name a
// file after: 16 hexadecimal digits of its FNV-1a hash.
std::string key_digest(std::string_view key);

}  // namespace vistamat

#pragma once

// Where an upload's bytes come from. A picture may be larger than the
// memory the program may hold, so an upload pulls its bytes in chunks
// from a source instead of taking them whole.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>

#include "ftp/failure.hpp"

namespace vistamat::ftp {

// Each call writes the next bytes of the upload into `buffer`, at most
// `capacity` of them (never 0), and gives how many it wrote: 0 once there
// are no more. A Failure abandons the upload, which then fails with that
// very Failure. The client calls it from its own coroutine, one call at a
// time and never again after it gave 0 or a Failure; a call should not
// block for long (a read from a local file is fine).
using Source = std::function<Outcome<std::size_t>(char* buffer, std::size_t capacity)>;

// A source over bytes held in memory; they must stay alive while it is used.
inline Source source_of(std::string_view bytes) {
    return [bytes](char* buffer, std::size_t capacity) mutable -> Outcome<std::size_t> {
        const std::size_t size = std::min(capacity, bytes.size());
        if (size > 0) std::memcpy(buffer, bytes.data(), size);
        bytes.remove_prefix(size);
        return size;
    };
}

}  // namespace vistamat::ftp

#pragma once

// POSIX files of the platform layer only: what statx says of a name, in
// the portable form.

#include "util/entry_info.hpp"
#include "util/result.hpp"

namespace vistamat::posix {

// statx of `name` relative to the folder `fd` (of `fd` itself when `name`
// is empty and AT_EMPTY_PATH is in `flags`), a link not followed; Missing
// when there is no such name.
Result<EntryInfo> entry_info(int fd, const char* name, int flags);

}  // namespace vistamat::posix

#pragma once

// One program per station folder. Two programs in the same folder would
// publish the same pictures twice, and one quitting would put the servers
// off air while the other goes on. flock ties the lock to the open file,
// so the kernel releases it when the program ends, crash included.

#include "app/station.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace vistamat {

class StationLock {
public:
    // The error names the folder, and says whether another program holds it.
    static Result<StationLock> acquire(const Station& station);

private:
    explicit StationLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace vistamat

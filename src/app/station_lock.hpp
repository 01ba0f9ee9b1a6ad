#pragma once

// One program per station folder. Two programs in the same folder would
// publish the same pictures twice, and one quitting would put the servers
// off air while the other goes on. The lock (flock, LockFileEx) belongs to
// the open file, so the system releases it when the program ends, crash
// included.

#include "app/station.hpp"
#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

class StationLock {
public:
    // The error names the folder, and says whether another program holds it.
    static Result<StationLock> acquire(const Station& station);

private:
    explicit StationLock(UniqueFile fd) : fd_(std::move(fd)) {}
    UniqueFile fd_;
};

}  // namespace vistamat

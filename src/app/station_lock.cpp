#include "app/station_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "util/os_error.hpp"

namespace vistamat {

Result<StationLock> StationLock::acquire(const Station& station) {
    const auto path = station.lock_file();
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return Error{os_error_text("cannot lock the station folder " + station.folder().string(), errno)};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return Error{"Vistamat is already running in " + station.folder().string() + " (" + path.string() +
                         " is locked)"};
        }
        return Error{os_error_text("cannot lock the station folder " + station.folder().string(), error)};
    }
    return StationLock(std::move(fd));
}

}  // namespace vistamat

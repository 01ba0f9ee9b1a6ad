#include "app/station_lock.hpp"

#include <sys/file.h>

#include <cerrno>

#include "util/folder.hpp"
#include "util/os_error.hpp"

namespace vistamat {

Result<StationLock> StationLock::acquire(const Station& station) {
    const auto path = station.lock_file();
    // Never through a link: the lock file is created in the station folder
    // itself, which others may be able to write.
    auto folder = Folder::open(path.parent_path());
    if (!folder) return Error{"cannot lock the station folder: " + folder.error()};
    auto opened = folder.value().open_append(path.filename().string());
    if (!opened) return Error{"cannot lock the station folder: " + opened.error()};
    UniqueFd fd = std::move(opened).value();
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

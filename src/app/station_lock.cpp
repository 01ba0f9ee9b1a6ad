#include "app/station_lock.hpp"

#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

Result<StationLock> StationLock::acquire(const Station& station) {
    const auto path = station.lock_file();
    // Never through a link: the lock file is created in the station folder
    // itself, which others may be able to write.
    auto folder = Folder::open(path.parent_path());
    if (!folder) return Error{"cannot lock the station folder: " + folder.error()};
    auto opened = folder.value().open_append(path_text(path.filename()));
    if (!opened) return Error{"cannot lock the station folder: " + opened.error()};
    UniqueFile fd = std::move(opened).value();
    int code = 0;
    switch (try_lock(fd.get(), code)) {
        case LockOutcome::Locked: break;
        case LockOutcome::HeldElsewhere:
            return Error{"Vistamat is already running in " + path_text(station.folder()) + " (" + path_text(path) +
                         " is locked)"};
        case LockOutcome::Failed:
            return Error{os_error_text("cannot lock the station folder " + path_text(station.folder()), code)};
    }
    return StationLock(std::move(fd));
}

}  // namespace vistamat

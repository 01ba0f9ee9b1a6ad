#include "app/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"

namespace vistamat {

namespace {

// Whether the name still leads to the file held open. Someone may have
// deleted or moved the log while the program runs; lines written to a file
// with no name would be lost to everyone. A link put in its place is not
// the file, and is refused at the reopening.
bool still_named(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {}

std::filesystem::path LogFile::older() const {
    auto name = path_;
    name += ".1";
    return name;
}

Error LogFile::failure(const char* doing, int code) const {
    return Error{os_error_text(std::string(doing) + " " + path_.string(), code)};
}

// Opened in its folder without following a link: someone who can write the
// station folder must not be able to aim the log at another file.
Result<void> LogFile::open() {
    fd_.reset();
    auto folder = Folder::open(folder_of(path_));
    if (!folder) return Error{"ouverture de " + path_.string() + " : " + folder.error()};
    auto fd = folder.value().open_append(path_.filename().string());
    if (!fd) return Error{"ouverture de " + fd.error()};
    fd_ = std::move(fd).value();
    return {};
}

Result<void> LogFile::rotate() {
    fd_.reset();
    auto folder = Folder::open(folder_of(path_));
    if (!folder) return Error{"renommage de " + path_.string() + " : " + folder.error()};
    // Renaming over a link at the older name replaces the link itself.
    if (auto renamed = folder.value().rename(path_.filename().string(), older().filename().string()); !renamed) {
        return Error{renamed.error()};
    }
    return open();
}

Result<void> LogFile::append(std::string_view line) {
    std::string record;
    record.reserve(line.size() + 1);
    record.append(line);
    record += '\n';

    if (fd_.valid() && !still_named(fd_.get(), path_)) fd_.reset();
    if (!fd_.valid()) {
        if (auto opened = open(); !opened) return opened;
    }
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        const int code = errno;
        fd_.reset();
        return failure("examen de", code);
    }
    // open() takes nothing but a regular file.
    std::uintmax_t size = static_cast<std::uintmax_t>(info.st_size);
    // An empty file is not rotated even for a line longer than the limit:
    // the line would go nowhere else.
    if (size > 0 && size + record.size() > limit_) {
        if (auto rotated = rotate(); !rotated) return rotated;
        size = 0;
    }

    if (const int code = write_all(fd_.get(), record); code != 0) {
        // Part of the line may have gone in before the disk filled up; cut
        // it off so that the next line does not run on from it.
        [[maybe_unused]] const int ignored = ::ftruncate(fd_.get(), static_cast<off_t>(size));
        // Reopened at the next line, which finds whatever is then in the
        // file's place.
        fd_.reset();
        return failure("écriture dans", code);
    }
    return {};
}

}  // namespace vistamat

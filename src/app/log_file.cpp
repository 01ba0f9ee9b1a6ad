#include "app/log_file.hpp"

#include <string>

#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

namespace {

// Whether the name still leads to the file held open. Someone may have
// deleted or moved the log while the program runs; lines written to a file
// with no name would be lost to everyone. A link put in its place is not
// the file, and is refused at the reopening.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

bool still_named(NativeFile file, const std::filesystem::path& path) {
    const auto held = info_of(file);
    const auto folder = Folder::open(folder_of(path));
    if (!held || !folder) return false;
    const auto named = folder.value().examine(path_text(path.filename()));
    return named && named.value().kind == EntryKind::Regular && held.value().device == named.value().device &&
           held.value().inode == named.value().inode;
}

}  // namespace

LogFile::LogFile(std::filesystem::path path, std::uintmax_t limit) : path_(std::move(path)), limit_(limit) {}

std::filesystem::path LogFile::older() const {
    auto name = path_;
    name += ".1";
    return name;
}

Error LogFile::failure(const char* doing, int code) const {
    return Error{os_error_text(std::string(doing) + " " + path_text(path_), code)};
}

// Opened in its folder without following a link: someone who can write the
// station folder must not be able to aim the log at another file.
Result<void> LogFile::open() {
    fd_.reset();
    auto folder = Folder::open(folder_of(path_));
    if (!folder) return Error{"ouverture de " + path_text(path_) + " : " + folder.error()};
    auto fd = folder.value().open_append(path_text(path_.filename()));
    if (!fd) return Error{"ouverture de " + fd.error()};
    fd_ = std::move(fd).value();
    return {};
}

Result<void> LogFile::rotate() {
    fd_.reset();
    auto folder = Folder::open(folder_of(path_));
    if (!folder) return Error{"renommage de " + path_text(path_) + " : " + folder.error()};
    // Renaming over a link at the older name replaces the link itself.
    if (auto renamed = folder.value().rename(path_text(path_.filename()), path_text(older().filename())); !renamed) {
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
    const auto info = info_of(fd_.get());
    if (!info) {
        fd_.reset();
        return Error{"examen de " + path_text(path_) + ": " + info.error()};
    }
    // open() takes nothing but a regular file.
    std::uintmax_t size = info.value().size;
    // An empty file is not rotated even for a line longer than the limit:
    // the line would go nowhere else.
    if (size > 0 && size + record.size() > limit_) {
        if (auto rotated = rotate(); !rotated) return rotated;
        size = 0;
    }

    if (const int code = write_all(fd_.get(), record); code != 0) {
        // Part of the line may have gone in before the disk filled up; cut
        // it off so that the next line does not run on from it.
        [[maybe_unused]] const int ignored = truncate_file(fd_.get(), size);
        // Reopened at the next line, which finds whatever is then in the
        // file's place.
        fd_.reset();
        return failure("écriture dans", code);
    }
    return {};
}

}  // namespace vistamat

#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "util/file_io.hpp"
#include "util/os_error.hpp"

namespace vistamat {

namespace {

constexpr int MAX_LINK_HOPS = 40;

// The file a path finally names, following symbolic links, even dangling
// ones (writing in place would create the missing target too).
Result<std::filesystem::path> final_target(std::filesystem::path path) {
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::is_symlink(status)) return path;
        auto next = std::filesystem::read_symlink(path, error);
        if (error) return Error{os_error_text(error.value())};
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return Error{os_error_text(ELOOP)};
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::begin(const std::filesystem::path& path) {
    auto target = final_target(path);
    if (!target) return Error{target.error()};

    struct stat old {};
    const bool exists = ::stat(target.value().c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return Error{os_error_text(errno)};
    if (exists) {
        if (S_ISDIR(old.st_mode)) return Error{os_error_text(EISDIR)};
        // Renaming needs only the folder's permission; ask the file itself so
        // a read-only file is refused as an in-place write would refuse it.
        UniqueFd probe(::open(target.value().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe.valid()) return Error{os_error_text(errno)};
    }

    std::string temp = (folder_of(target.value()) / ("." + target.value().filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd.valid()) return Error{os_error_text(errno)};

    AtomicFileWriter writer(std::move(target.value()), std::move(temp), std::move(fd));
    if (exists) {
        // Best effort: only the owner or root can give the file back to its
        // owner, and an unprivileged user's copy simply stays theirs.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(writer.fd_.get(), old.st_uid, old.st_gid);
        }
        if (::fchmod(writer.fd_.get(), old.st_mode & 07777) != 0) return Error{os_error_text(errno)};
    }
    return writer;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> AtomicFileWriter::write(std::string_view data) {
    if (!fd_.valid()) return Error{os_error_text(EBADF)};
    if (const int failure = write_all(fd_.get(), data); failure != 0) return Error{os_error_text(failure)};
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (!fd_.valid()) return Error{os_error_text(EBADF)};
    if (::fsync(fd_.get()) != 0 || fd_.close() != 0) return Error{os_error_text(errno)};
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Error{os_error_text(errno)};
    temp_.clear();
    // The rename itself is on disk only once the folder is flushed; the new
    // content is complete either way, so a failure here is not reported.
    UniqueFd folder(::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content) {
    auto writer = AtomicFileWriter::begin(path);
    if (!writer) return Error{writer.error()};
    if (auto written = writer.value().write(content); !written) return written;
    return writer.value().commit();
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    auto target = final_target(path);
    if (!target) return;
    const std::string prefix = "." + target.value().filename().string() + ".";
    constexpr std::size_t SUFFIX = 6;  // mkostemp's XXXXXX
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_of(target.value()), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + SUFFIX || !name.starts_with(prefix)) continue;
        const bool made_by_mkostemp = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        struct stat info {};
        if (!made_by_mkostemp || ::lstat(entry.path().c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) ::unlink(entry.path().c_str());
    }
}

}  // namespace vistamat

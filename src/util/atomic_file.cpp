#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>

#include "util/file_io.hpp"
#include "util/os_error.hpp"

namespace vistamat {

namespace {

constexpr std::size_t RANDOM_LETTERS = 6;
constexpr int TEMP_ATTEMPTS = 100;

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string temp_prefix(std::string_view target) { return "." + std::string(target) + "."; }

// A name next to the target that no one else's file can already hold: its
// own name behind a dot, and random letters or digits.
std::string temporary_name(std::string_view target) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[RANDOM_LETTERS];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Without the kernel's generator (very early at boot) the clock and
        // the process do; O_EXCL catches a clash.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto seed = static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(::getpid());
        for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = temp_prefix(target);
    for (const unsigned char byte : random) name += LETTERS[byte % (sizeof LETTERS - 1)];
    return name;
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::begin(const std::filesystem::path& path, mode_t new_mode) {
    auto folder = Folder::open(folder_of(path));
    if (!folder) return Error{folder.error()};
    return begin(folder.value(), path.filename().string(), new_mode);
}

Result<AtomicFileWriter> AtomicFileWriter::begin(const Folder& folder, std::string_view name, mode_t new_mode) {
    auto old = folder.examine(name);
    if (!old) return Error{old.error()};
    const EntryKind kind = old.value().kind;
    if (kind == EntryKind::Folder) return Error{os_error_text(EISDIR)};
    // Neither written through nor put aside: what stands there is not ours.
    if (kind == EntryKind::Link || kind == EntryKind::Other) {
        return Error{folder.shown(name) + " " + std::string(refusal_reason(kind)) + " : refusé"};
    }
    if (kind == EntryKind::Regular) {
        // Renaming needs only the folder's permission; ask the file itself so
        // that a read-only file is refused as writing it in place would be.
        UniqueFd probe(::openat(folder.fd(), std::string(name).c_str(),
                                O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe.valid()) return Error{os_error_text(errno)};
    }

    auto own = folder.open_below(".", Folder::Create::No);
    if (!own) return Error{own.error()};
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS && !fd.valid(); ++attempt) {
        temp = temporary_name(name);
        fd.reset(::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) return Error{os_error_text(errno)};
    }
    if (!fd.valid()) return Error{os_error_text(EEXIST)};

    AtomicFileWriter writer(std::move(own).value(), std::string(name), std::move(temp), std::move(fd));
    mode_t mode = new_mode & 07777;
    if (kind == EntryKind::Regular) {
        mode = old.value().mode & 07777;
        // Best effort: only the owner or root can give the file back to its
        // owner, and an unprivileged user's copy simply stays theirs.
        if (old.value().owner != ::geteuid()) {
            [[maybe_unused]] const int ignored = ::fchown(writer.fd_.get(), old.value().owner, static_cast<gid_t>(-1));
        }
    }
    if (::fchmod(writer.fd_.get(), mode) != 0) return Error{os_error_text(errno)};
    return writer;
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!temp_.empty()) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
}

Result<void> AtomicFileWriter::write(std::string_view data) {
    if (!fd_.valid()) return Error{os_error_text(EBADF)};
    if (const int failure = write_all(fd_.get(), data); failure != 0) return Error{os_error_text(failure)};
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (!fd_.valid()) return Error{os_error_text(EBADF)};
    if (::fsync(fd_.get()) != 0 || fd_.close() != 0) return Error{os_error_text(errno)};
    // A link put at the target's name meanwhile is replaced by the file, not
    // written through.
    if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str()) != 0) return Error{os_error_text(errno)};
    temp_.clear();
    // The rename itself is on disk only once the folder is flushed; the new
    // content is complete either way, so a failure here is not reported.
    folder_.sync();
    return {};
}

Result<void> replace_file(const Folder& folder, std::string_view name, std::string_view content, mode_t new_mode) {
    auto writer = AtomicFileWriter::begin(folder, name, new_mode);
    if (!writer) return Error{writer.error()};
    if (auto written = writer.value().write(content); !written) return written;
    return writer.value().commit();
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content, mode_t new_mode) {
    auto writer = AtomicFileWriter::begin(path, new_mode);
    if (!writer) return Error{writer.error()};
    if (auto written = writer.value().write(content); !written) return written;
    return writer.value().commit();
}

Result<void> create_file_whole(const Folder& folder, std::string_view name, std::string_view content, mode_t mode,
                               int* code) {
    int ignored = 0;
    int& failure = code != nullptr ? *code : ignored;
    failure = 0;
    if (!is_plain_name(name)) {
        failure = EINVAL;
        return Error{folder.shown(name) + " : nom refusé"};
    }
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < TEMP_ATTEMPTS && !fd.valid(); ++attempt) {
        temp = temporary_name(name);
        fd.reset(::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) {
        failure = errno;
        return Error{os_error_text(folder.path().string(), failure)};
    }
    if (::fchmod(fd.get(), mode) != 0) failure = errno;
    if (failure == 0) failure = write_all(fd.get(), content);
    if (failure == 0 && ::fsync(fd.get()) != 0) failure = errno;
    if (failure == 0 && fd.close() != 0) failure = errno;
    if (failure == 0 && ::linkat(folder.fd(), temp.c_str(), folder.fd(), std::string(name).c_str(), 0) != 0) {
        failure = errno;
    }
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    if (failure != 0) return Error{os_error_text((folder.path() / name).string(), failure)};
    folder.sync();
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    auto folder = Folder::open(folder_of(path));
    if (!folder) return;
    auto names = folder.value().names();
    if (!names) return;
    const std::string prefix = temp_prefix(path.filename().string());
    for (const auto& name : names.value()) {
        if (name.size() != prefix.size() + RANDOM_LETTERS || !name.starts_with(prefix)) continue;
        const bool ours = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        const auto info = folder.value().examine(name);
        if (!ours || !info || info.value().kind != EntryKind::Regular || info.value().owner != ::geteuid()) continue;
        (void)folder.value().remove(name);
    }
}

}  // namespace vistamat

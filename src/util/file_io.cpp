#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace vistamat {

namespace {

std::string size_text(std::size_t bytes) {
    if (bytes >= 1024 * 1024) return std::to_string(bytes / (1024 * 1024)) + " Mo";
    return std::to_string(bytes) + " octets";
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK makes opening a FIFO return at once; it changes nothing
    // for a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Error{os_error_text(errno)};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Error{os_error_text(errno)};
    if (!S_ISREG(info.st_mode)) return Error{"ce n'est pas un fichier ordinaire"};
    const std::string too_large = "fichier trop grand (plus de " + size_text(limit) + ")";
    if (static_cast<std::uintmax_t>(info.st_size) > limit) return Error{too_large};
    auto content = read_to_end(fd.get(), static_cast<std::size_t>(info.st_size), limit);
    if (!content && content.error() == TOO_LARGE) return Error{too_large};
    return content;
}

Result<std::string> read_to_end(int fd, std::size_t expected, std::size_t limit) {
    std::string content;
    content.reserve(std::min(expected, limit));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{os_error_text(errno)};
        }
        // It may grow while it is read.
        if (static_cast<std::size_t>(n) > limit - content.size()) return Error{std::string(TOO_LARGE)};
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::size_t> read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{os_error_text(errno)};
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace vistamat

#pragma once

// Replaces a file so that, whatever happens part-way (a crash, a kill, a full
// disk), the name holds either the whole old content or the whole new one.
// The new content goes to a temporary file in the same folder, is flushed to
// disk, then renamed over the old one.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace vistamat {

class AtomicFileWriter {
public:
    // Refuses, with the system's error, a target the user may not write,
    // exactly as writing it in place would. A symbolic link is followed: its
    // target is replaced and the link stays. A new file is readable by its
    // owner only; a replaced one keeps its permissions.
    static Result<AtomicFileWriter> begin(const std::filesystem::path& path);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept
        : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), fd_(std::move(other.fd_)) {}
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Without a successful commit the temporary file is removed and the
    // target is left as it was.
    ~AtomicFileWriter();

    Result<void> write(std::string_view data);
    Result<void> commit();

private:
    AtomicFileWriter(std::filesystem::path target, std::string temp, UniqueFd fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

    std::filesystem::path target_;
    std::string temp_;  // empty once renamed or removed
    UniqueFd fd_;
};

// begin, write, commit.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content);

// Removes the temporary files that writers for `path` left behind when they
// were killed before committing: regular files of this user named as begin
// names them. Only for a caller that knows no other writer is at work.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace vistamat

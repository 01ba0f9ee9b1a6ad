#pragma once

// Replaces a file so that, whatever happens part-way (a crash, a kill, a full
// disk), the name holds either the whole old content or the whole new one.
// The new content goes to a temporary file in the same folder, created
// exclusively (never through a name someone else prepared), flushed to disk,
// then renamed over the old one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/folder.hpp"
#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

class AtomicFileWriter {
public:
    // Refuses, with the system's error, a target the user may not write,
    // exactly as writing it in place would. A symbolic link at the target's
    // name is refused: nothing is ever written through it. A new file gets
    // `new_mode` (readable by its owner only unless told); a replaced one
    // keeps its permissions.
    static Result<AtomicFileWriter> begin(const std::filesystem::path& path, std::uint32_t new_mode = 0600);
    static Result<AtomicFileWriter> begin(const Folder& folder, std::string_view name, std::uint32_t new_mode = 0600);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept
        : folder_(std::move(other.folder_)),
          target_(std::move(other.target_)),
          temp_(std::exchange(other.temp_, {})),
          fd_(std::move(other.fd_)) {}
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Without a successful commit the temporary file is removed and the
    // target is left as it was.
    ~AtomicFileWriter();

    Result<void> write(std::string_view data);
    Result<void> commit();

private:
    AtomicFileWriter(Folder folder, std::string target, std::string temp, UniqueFile fd)
        : folder_(std::move(folder)), target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}

    Folder folder_;
    std::string target_;
    std::string temp_;  // empty once renamed or removed
    UniqueFile fd_;
};

// begin, write, commit.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content, std::uint32_t new_mode = 0600);
Result<void> replace_file(const Folder& folder, std::string_view name, std::string_view content,
                          std::uint32_t new_mode = 0600);

// Puts `content` at `name` whole, made with `mode`, or fails when the name is
// taken (then `*code` is EEXIST): written beside it, flushed, then linked
// into place, so that a reader never sees half of it and of two writers
// racing, one wins and the other finds its file.
Result<void> create_file_whole(const Folder& folder, std::string_view name, std::string_view content, std::uint32_t mode,
                               int* code = nullptr);

// Removes the temporary files that writers for `path` left behind when they
// were killed before committing: regular files of this user named as begin
// names them. Only for a caller that knows no other writer is at work.
void remove_stale_temporaries(const std::filesystem::path& path);

// Shared by the system's halves of the writers above.
namespace detail {
inline constexpr std::size_t RANDOM_LETTERS = 6;
inline constexpr int TEMP_ATTEMPTS = 100;
// ".name." and RANDOM_LETTERS random letters or digits.
std::string temporary_name(std::string_view target);
void random_bytes(unsigned char* bytes, std::size_t size);
// The user whose files the program makes; 0 on Windows, as EntryInfo's.
std::uint32_t own_user_id();
}  // namespace detail

}  // namespace vistamat

#pragma once

// The station's log on disk, one line at a time, so that what the window
// showed is still there after the program has ended. The file is kept
// below a size limit by renaming it to "<name>.1" (the one older file kept)
// and starting afresh. A line that cannot be written is reported and
// dropped; nothing else stops, and the next line tries again from scratch,
// so the log comes back by itself once the cause is gone.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.hpp"
#include "util/unique_file.hpp"

namespace vistamat {

inline constexpr std::uintmax_t LOG_FILE_LIMIT = 5 * 1024 * 1024;

class LogFile {
public:
    // Opens nothing yet: the first append does.
    explicit LogFile(std::filesystem::path path, std::uintmax_t limit = LOG_FILE_LIMIT);

    // Adds `line` and a line feed. The error names the file and gives the
    // system's reason.
    Result<void> append(std::string_view line);

    const std::filesystem::path& path() const { return path_; }
    // Where the file goes when it reaches the limit.
    std::filesystem::path older() const;

private:
    Result<void> open();
    Result<void> rotate();
    Error failure(const char* doing, int code) const;

    std::filesystem::path path_;
    std::uintmax_t limit_;
    UniqueFile fd_;
};

}  // namespace vistamat

#pragma once

// Counting the log's lines by what they say: most lines start with the
// time they were logged, so tests look for a part of a line or its end
// rather than for the whole of it.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "app/application.hpp"

namespace vistamat::test {

// The lines that contain `part`.
inline std::size_t lines_with(const std::deque<LogLine>& lines, std::string_view part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const LogLine& line) { return line.text.find(part) != std::string::npos; }));
}

// The lines that end with `end`.
inline std::size_t lines_ending_with(const std::deque<LogLine>& lines, std::string_view end) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) { return line.text.ends_with(end); }));
}

}  // namespace vistamat::test

#pragma once

#include <string>
#include <string_view>

namespace vistamat {

// The text as it may be shown: in a log line, the window or a terminal.
// File names, folder names, profile fields and server replies reach log
// lines, and any of them may hold control characters: a line feed would
// forge a dated line of its own in the log file, ESC and BEL drive the
// terminal that reads standard error. So every control character (C0, DEL
// and C1) is written out as an escape ("\n", "\r", "\t", "\x1B", "\u009B"),
// and bytes that are not UTF-8 become U+FFFD. Everything else, accents and
// emoji included, stays as it is.
std::string printable(std::string_view text);

}  // namespace vistamat

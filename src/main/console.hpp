#pragma once

// Where the program's words go before, or instead of, its window. On Linux
// standard output and error are the terminal's or the session's log,
// which nobody reads: a failure is also shown in a small window when there
// is a display and no terminal. A
// windowed Windows program has neither unless it was started with them
// redirected: --help and --version then write into the console of the
// command prompt that started the program, and a failure to start is also
// shown in a message box, since nobody would see it otherwise.

#include <string>

namespace vistamat {

// Call before printing to standard output or error from the command line.
void attach_parent_console();

// "Error: <text>" on standard error, and where nobody may read that (a
// program started from a menu), `shown` (the text itself when empty) in a
// message window the user dismisses.
void report_start_failure(const std::string& text, const std::string& shown = {});

}  // namespace vistamat

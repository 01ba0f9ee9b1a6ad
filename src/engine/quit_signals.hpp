#pragma once

#include <vector>

namespace vistamat {

// The signals that ask this process to end on its system.
std::vector<int> quit_signal_numbers();

// Where the system ends a program by other means than a signal (Windows
// closing its console, logging off, shutting down), turns that into one of
// quit_signal_numbers() and holds the system off while the quit runs.
// Nothing to do on POSIX.
void forward_console_close();

}  // namespace vistamat

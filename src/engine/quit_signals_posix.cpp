/*
 * Lists the three quit signals; console closing needs no forwarding.
 */
#include <csignal>

#include "engine/quit_signals.hpp"

namespace vistamat {

std::vector<int> quit_signal_numbers() { return {SIGINT, SIGTERM, SIGHUP}; }

void forward_console_close() {}

}  // namespace vistamat

#include <windows.h>

#include <csignal>

#include "engine/quit_signals.hpp"

namespace vistamat {

namespace {

// Windows ends the process as soon as this handler returns for these
// events, and anyway after a few seconds: the handler raises the quit and
// then waits, the quit sequence itself ending the process (its off-air
// pictures bounded by the same 10 s as any quit).
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            std::raise(SIGBREAK);
            ::Sleep(20000);
            return TRUE;
        default:
            // Ctrl+C and Ctrl+Break reach the C runtime's own handler, which
            // raises SIGINT and SIGBREAK.
            return FALSE;
    }
}

}  // namespace

std::vector<int> quit_signal_numbers() { return {SIGINT, SIGTERM, SIGBREAK}; }

void forward_console_close() { ::SetConsoleCtrlHandler(&on_console_event, TRUE); }

}  // namespace vistamat

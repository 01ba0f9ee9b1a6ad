#include <windows.h>

#include <cstdio>

#include "main/console.hpp"
#include "util/wide.hpp"

namespace vistamat {

namespace {

// A handle the C library can write to: redirected to a file or a pipe, or a
// console. A windowed program started from Explorer has none.
bool has_output(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void attach_parent_console() {
    if (has_output(STD_OUTPUT_HANDLE) && has_output(STD_ERROR_HANDLE)) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The prompt has already come back: a new line keeps what follows apart.
    if (!has_output(STD_OUTPUT_HANDLE) && std::freopen("CONOUT$", "w", stdout) != nullptr) std::fputs("\n", stdout);
    if (!has_output(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
}

void report_start_failure(const std::string& text, const std::string& shown) {
    if (has_output(STD_ERROR_HANDLE)) {
        std::fprintf(stderr, "Error: %s\n", text.c_str());
        return;
    }
    ::MessageBoxW(nullptr, windows::wide(shown.empty() ? text : shown).c_str(), L"Vistamat", MB_OK | MB_ICONERROR);
}

}  // namespace vistamat

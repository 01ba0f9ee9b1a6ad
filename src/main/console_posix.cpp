/*
 * Prints the failure to standard error first, so it is written even when either check below skips
 * the message window.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "main/console.hpp"
#include "toolkit/desktop_theme.hpp"
#include "toolkit/message_window.hpp"

namespace vistamat {

void attach_parent_console() {}

void report_start_failure(const std::string& text, const std::string& shown) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
    if (::isatty(STDERR_FILENO) != 0) return;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return;
    // Only Light gives a light window; every other value means dark.
    const bool dark = toolkit::desktop_color_scheme() != toolkit::ColorScheme::Light;
    (void)toolkit::show_message("Vistamat", shown.empty() ? text : shown, dark);
}

}  // namespace vistamat

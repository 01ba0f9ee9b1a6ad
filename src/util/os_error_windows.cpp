#include <windows.h>

#include "util/os_error.hpp"
#include "util/wide.hpp"

namespace vistamat {

// The codes here are Win32's (GetLastError), not errno values.
std::string os_error_text(int code) {
    return windows::error_message(static_cast<unsigned long>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(std::string_view context, int code) {
    std::string text(context);
    text += ": ";
    text += os_error_text(code);
    return text;
}

}  // namespace vistamat

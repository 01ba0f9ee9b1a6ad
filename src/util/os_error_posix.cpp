/*
 * Takes the message from std::system_category, which on POSIX reads the code as an errno value;
 * the overload with a context builds on the other.
 */
#include "util/os_error.hpp"

#include <system_error>

namespace vistamat {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(std::string_view context, int code) {
    std::string text(context);
    text += ": ";
    text += os_error_text(code);
    return text;
}

}  // namespace vistamat

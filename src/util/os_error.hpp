#pragma once

#include <string>
#include <string_view>

namespace vistamat {

// "Permission denied (os error 13)": the system's message followed by its code,
// the form in which operating-system failures are shown to the user.
std::string os_error_text(int code);

// The same, with what was being done in front: "{context}: {os_error_text}".
std::string os_error_text(std::string_view context, int code);

}  // namespace vistamat

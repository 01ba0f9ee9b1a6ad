#pragma once

// Windows only: the UTF-16 form the system's W functions take, converted
// from and to the UTF-8 used everywhere else. Only the Windows files of the
// platform layer include this.

#include <filesystem>
#include <string>
#include <string_view>

namespace vistamat::windows {

std::wstring wide(std::string_view utf8);
// Invalid UTF-16 (a lone surrogate in a file name) becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The message of a Win32 error code, as UTF-8 without its line end.
std::string error_message(unsigned long code);

}  // namespace vistamat::windows

#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat {

// The whole content of a regular file. The error is os_error_text's form.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes every byte, going on after short writes and interruptions.
// Gives 0 or the errno of the failure.
int write_all(int fd, std::string_view data);

}  // namespace vistamat

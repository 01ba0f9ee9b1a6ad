#pragma once

#include <filesystem>

#include "util/result.hpp"

namespace vistamat {

// Asks the desktop to show `folder` (xdg-open, Explorer), without waiting for it and
// without a shell: the path is one argument, whatever it holds.
Result<void> show_in_file_manager(const std::filesystem::path& folder);

}  // namespace vistamat

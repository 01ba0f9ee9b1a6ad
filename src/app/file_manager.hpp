#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace vistamat {

// Asks the desktop to show `folder` (xdg-open, Explorer), without waiting for it and
// without a shell: the path is one argument, whatever it holds. Fails at
// once when nothing can be started; `failed_later`, called from another
// thread, says why when what was started gave up (xdg-open without a file
// manager).
Result<void> show_in_file_manager(const std::filesystem::path& folder,
                                  std::function<void(std::string why)> failed_later);

}  // namespace vistamat

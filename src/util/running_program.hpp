#pragma once

// The executable of the running process, wherever it lives and whatever
// name it was started by: what an autostart entry runs, and the folder the
// Windows program's fonts travel in.

#include <filesystem>
#include <optional>

namespace vistamat {

// Absolute; nothing when the system will not say.
std::optional<std::filesystem::path> running_program();

}  // namespace vistamat

/*
 * Reads the target of the /proc/self/exe link; the error_code overload turns a failure into
 * nullopt instead of an exception.
 */
#include "util/running_program.hpp"

#include <system_error>

namespace vistamat {

std::optional<std::filesystem::path> running_program() {
    std::error_code unreadable;
    auto program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    if (unreadable || program.empty()) return std::nullopt;
    return program;
}

}  // namespace vistamat

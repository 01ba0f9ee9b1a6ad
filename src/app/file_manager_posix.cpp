#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/file_manager.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

extern char** environ;

namespace vistamat {

Result<void> show_in_file_manager(const std::filesystem::path& folder) {
    std::string program = "xdg-open";
    std::string target = path_text(folder);
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ);
    if (failed != 0) return Error{os_error_text("xdg-open", failed)};
    // xdg-open may last as long as the file manager it falls back on; it is
    // reaped aside so that the window never waits for it.
    std::thread([child] {
        int status = 0;
        ::waitpid(child, &status, 0);
    }).detach();
    return {};
}

}  // namespace vistamat

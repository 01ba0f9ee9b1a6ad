#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "app/file_manager.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

extern char** environ;

namespace vistamat {

Result<void> show_in_file_manager(const std::filesystem::path& folder,
                                  std::function<void(std::string why)> failed_later) {
    std::string program = "xdg-open";
    std::string target = path_text(folder);
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t child = 0;
    const int failed = ::posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ);
    if (failed != 0) return Error{os_error_text("xdg-open", failed)};
    // xdg-open may last as long as the file manager it falls back on; it is
    // reaped aside so that the window never waits for it.
    std::thread([child, failed_later = std::move(failed_later)] {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
        // xdg-open's statuses: 3 when no tool to open the folder is found.
        std::string why = WIFEXITED(status) ? "xdg-open a échoué (statut " + std::to_string(WEXITSTATUS(status)) + ")"
                                            : "xdg-open interrompu";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) why += " : aucun gestionnaire de fichiers trouvé";
        failed_later(std::move(why));
    }).detach();
    return {};
}

}  // namespace vistamat

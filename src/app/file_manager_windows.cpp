#include <windows.h>
#include <shellapi.h>

#include "app/file_manager.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

// Explorer is always there: the shell's answer is final.
Result<void> show_in_file_manager(const std::filesystem::path& folder, std::function<void(std::string why)>) {
    // The shell opens the folder in Explorer and returns at once; the
    // folder goes as one argument, never through a command line.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return Error{os_error_text("explorer " + path_text(folder), static_cast<int>(::GetLastError()))};
    return {};
}

}  // namespace vistamat

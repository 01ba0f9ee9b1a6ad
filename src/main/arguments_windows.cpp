#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "main/arguments.hpp"
#include "util/wide.hpp"

namespace vistamat {

namespace {

struct LocalFreer {
    void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

}  // namespace

// CommandLineToArgvW splits the command line by the same rules as the C
// runtime's own argv.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> wide_arguments(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!wide_arguments) {
        // Only when the system is out of memory. The ANSI arguments still
        // carry every option and any folder named in ASCII; a folder whose
        // name they garble is then not found and said so.
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(windows::narrow(wide_arguments.get()[i]));
    return arguments;
}

}  // namespace vistamat

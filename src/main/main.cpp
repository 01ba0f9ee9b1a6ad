// Entry point: the runtime first, then the window; the runtime is shut
// down after the window has closed, abandoning whatever tasks still wait.

#include <cstdio>

#include "main/app_state.hpp"
#include "stream/runtime.hpp"
#include "toolkit/desktop_theme.hpp"
#include "toolkit/window.hpp"

namespace {

constexpr const char* VERSION = "v1.3.8";

}  // namespace

int main() {
    auto runtime = vistamat::Runtime::start();
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().c_str());
        return 101;
    }

    vistamat::toolkit::WindowOptions options;
    options.title = std::string("Vistamat ") + VERSION;
    options.width = 550;
    options.height = 850;
    options.dark = vistamat::toolkit::desktop_color_scheme() != vistamat::toolkit::ColorScheme::Light;

    const auto executor = runtime.value()->executor();
    const auto result = vistamat::toolkit::run_app("Vistamat", options, [&](vistamat::toolkit::Context& context) {
        return std::make_unique<vistamat::AppState>(context, executor);
    });
    runtime.value().reset();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

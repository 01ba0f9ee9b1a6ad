// Entry point: the station folder and the runtime first, then the window;
// the runtime is shut down after the window has closed, abandoning whatever
// tasks still wait.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <csignal>

#include "app/station.hpp"
#include "app/station_lock.hpp"
#include "stream/runtime.hpp"
#include "toolkit/desktop_theme.hpp"
#include "toolkit/window.hpp"
#include "ui/app_state.hpp"

namespace {

constexpr const char* VERSION = "v1.3.8";

// The only place the process's current folder is read: the station is the
// folder the program is started in, fixed here once as an absolute path.
vistamat::Result<vistamat::Station> station_from_current_folder() {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    if (error) return vistamat::Error{"cannot read the current folder: " + error.message()};
    return vistamat::Station::at(folder);
}

}  // namespace

int main() {
    auto station = station_from_current_folder();
    if (!station) {
        std::fprintf(stderr, "Error: %s\n", station.error().c_str());
        return 1;
    }
    const auto lock = vistamat::StationLock::acquire(station.value());
    if (!lock) {
        std::fprintf(stderr, "Error: %s\n", lock.error().c_str());
        return 1;
    }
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
        auto app = std::make_unique<vistamat::AppState>(context, station.value(), executor);
        // A handler that throws past its task is rare and never expected:
        // it goes into the log like any other failure.
        const auto& events = app->core().event_sender();
        runtime.value()->on_uncaught([events](const std::string& what) { events.log("[ERREUR] " + what); });
        // Ctrl+C, a kill, the end of the session: the same quit as ❌.
        runtime.value()->on_signals({SIGINT, SIGTERM, SIGHUP}, [events](int) {
            events.send(vistamat::StreamEvent{vistamat::StreamEvent::QuitRequested{}});
        });
        return app;
    });
    runtime.value()->on_uncaught({});
    runtime.value().reset();
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}

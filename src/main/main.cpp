// Entry point: the station folder and the runtime first, then the window;
// the runtime is shut down after the window has closed, abandoning whatever
// tasks still wait.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/command_line.hpp"
#include "app/station.hpp"
#include "app/station_lock.hpp"
#include "engine/runtime.hpp"
#include "main/arguments.hpp"
#include "main/console.hpp"
#include "toolkit/desktop_theme.hpp"
#include "toolkit/window.hpp"
#include "ui/app_state.hpp"
#include "util/path_text.hpp"
#include "util/printable.hpp"

namespace {

// The title stations know the window by, kept as it has always read.
constexpr const char* WINDOW_TITLE = "Vistamat v1.3.8";

// The only place the process's current folder is read: the station is
// fixed here once, as an absolute path.
vistamat::Result<vistamat::Station> station_for(const vistamat::CommandLine& line) {
    std::filesystem::path folder = line.station;
    if (line.default_station) {
        auto home_station = vistamat::default_station_folder();
        if (!home_station) return vistamat::Error{"no default station folder: " + home_station.error()};
        folder = home_station.value();
        if (auto prepared = vistamat::prepare_station_folder(folder); !prepared) {
            return vistamat::Error{"cannot make the station folder: " + prepared.error()};
        }
    }
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) return vistamat::Error{"cannot read the current folder: " + error.message()};
    folder = folder.empty() ? here : here / folder;
    // A mistyped folder is not made: the operator would not find their settings.
    if (!std::filesystem::is_directory(folder, error)) {
        return vistamat::Error{"the station folder " + vistamat::path_text(folder) + " is not a folder"};
    }
    return vistamat::Station::at(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const auto line = vistamat::parse_command_line(vistamat::command_line_arguments(argc, argv));
    if (!line || line.value().action != vistamat::CommandLine::Action::Run) vistamat::attach_parent_console();
    if (!line) {
        std::fprintf(stderr, "vistamat: %s\n\n%s", vistamat::printable(line.error()).c_str(), vistamat::usage_text().c_str());
        return 2;
    }
    switch (line.value().action) {
        case vistamat::CommandLine::Action::Help:
            std::fputs(vistamat::usage_text().c_str(), stdout);
            return 0;
        case vistamat::CommandLine::Action::Version:
            std::puts(vistamat::version_text().c_str());
            return 0;
        case vistamat::CommandLine::Action::Run:
            break;
    }
    auto station = station_for(line.value());
    if (!station) {
        vistamat::report_start_failure(vistamat::printable(station.error()));
        return 1;
    }
    const auto lock = vistamat::StationLock::acquire(station.value());
    if (!lock) {
        vistamat::report_start_failure(vistamat::printable(lock.error()));
        return 1;
    }
    auto runtime = vistamat::Runtime::start();
    if (!runtime) {
        vistamat::report_start_failure(runtime.error());
        return 101;
    }

    vistamat::toolkit::WindowOptions options;
    options.title = WINDOW_TITLE;
    options.width = 550;
    options.height = 850;
    options.dark = vistamat::toolkit::desktop_color_scheme() != vistamat::toolkit::ColorScheme::Light;

    const auto executor = runtime.value()->executor();
    const auto result = vistamat::toolkit::run_app("Vistamat", options, [&](vistamat::toolkit::Context& context) {
        auto app = std::make_unique<vistamat::AppState>(context, station.value(), executor);
        // A handler that throws past its task is rare and never expected:
        // it goes into the log like any other failure.
        const auto& events = app->core().event_sender();
        const vistamat::StreamLog log(app->core().stream_events(), std::nullopt);
        runtime.value()->on_uncaught([log](const std::string& what) { log.error(what); });
        if (const auto& fallback = context.drawing_fallback()) {
            std::fprintf(stderr, "vistamat: drawing with %s\n", fallback->c_str());
            log.info("Affichage en " + fallback->substr(0, fallback->find(" (")) + " : OpenGL 3 absent");
        }
        if (const auto& failure = context.font_failure()) {
            std::fprintf(stderr, "vistamat: %s\n", vistamat::printable(*failure).c_str());
            log.error("Police de caractères introuvable, textes en police de secours : " + *failure);
        }
        // Ctrl+C, a kill, the end of the session: the same quit as ❌.
        runtime.value()->on_quit_request([events] { events.send(vistamat::event::QuitRequested{}); });
        return app;
    });
    runtime.value()->on_uncaught({});
    runtime.value().reset();
    if (!result) {
        vistamat::report_start_failure(vistamat::printable(result.error()));
        return 1;
    }
    return 0;
}

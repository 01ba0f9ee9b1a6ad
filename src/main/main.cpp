// Entry point: the station folder and the runtime first, then the window;
// the runtime is shut down after the window has closed, abandoning whatever
// tasks still wait.

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/command_line.hpp"
#include "app/instance_channel.hpp"
#include "app/station.hpp"
#include "app/station_lock.hpp"
#include "config/config.hpp"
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
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) return vistamat::Error{"cannot read the current folder: " + error.message()};
    auto home_station = vistamat::default_station_folder();
    if (!home_station && line.default_station) {
        return vistamat::Error{"no default station folder: " + home_station.error()};
    }
    const bool here_has_config = std::filesystem::exists(here / vistamat::CONFIG_FILE_NAME, error);
    const auto choice = vistamat::choose_station(line, here, here_has_config,
                                                 home_station ? home_station.value() : std::filesystem::path());
    if (choice.is_default) {
        if (auto prepared = vistamat::prepare_station_folder(choice.folder); !prepared) {
            return vistamat::Error{"cannot make the station folder: " + prepared.error()};
        }
    }
    if (!choice.reason.empty()) {
        std::fprintf(stderr, "vistamat: no %s in %s: using the default station %s\n", std::string(vistamat::CONFIG_FILE_NAME).c_str(),
                     vistamat::printable(vistamat::path_text(here)).c_str(),
                     vistamat::printable(vistamat::path_text(choice.folder)).c_str());
    }
    // A mistyped folder is not made: the operator would not find their settings.
    if (!std::filesystem::is_directory(choice.folder, error)) {
        return vistamat::Error{"the station folder " + vistamat::path_text(choice.folder) + " is not a folder"};
    }
    auto station = vistamat::Station::at(choice.folder);
    if (station) station.value().set_origin(choice.reason);
    return station;
}

// A program that has just taken the lock may not listen yet: it is asked
// again for a moment before giving up.
vistamat::Result<void> raise_running_window(const vistamat::Station& station) {
    auto raised = vistamat::ask_running_instance_to_raise(station);
    for (int attempt = 0; !raised && attempt < 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        raised = vistamat::ask_running_instance_to_raise(station);
    }
    return raised;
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
        // Most often the operator clicked the menu entry again: the window
        // they are after is the running one's.
        const auto raised = raise_running_window(station.value());
        if (raised) {
            std::fprintf(stderr, "vistamat: Vistamat already runs in %s: its window was brought forward\n",
                         vistamat::printable(vistamat::path_text(station.value().folder())).c_str());
            return 0;
        }
        vistamat::report_start_failure(
            vistamat::printable(lock.error()),
            "Vistamat tourne déjà pour la station " + vistamat::printable(vistamat::path_text(station.value().folder())) +
                ", mais sa fenêtre n'a pas pu être ramenée au premier plan (" + vistamat::printable(raised.error()) +
                ").\n\n" + vistamat::printable(lock.error()));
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
    std::optional<vistamat::InstanceListener> listener;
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
        // Another start for this station brings this window forward.
        auto listening = vistamat::InstanceListener::listen(
            station.value(), [events] { events.send(vistamat::event::RaiseWindow{}); });
        if (listening) {
            listener.emplace(std::move(listening).value());
        } else {
            log.error("Une seconde ouverture de cette station ne pourra pas ramener cette fenêtre : " +
                      listening.error());
        }
        // Ctrl+C, a kill, the end of the session: the same quit as ❌.
        runtime.value()->on_quit_request([events] { events.send(vistamat::event::QuitRequested{}); });
        return app;
    });
    // No raise may reach an application that is gone.
    listener.reset();
    runtime.value()->on_uncaught({});
    runtime.value().reset();
    if (!result) {
        vistamat::report_start_failure(vistamat::printable(result.error()));
        return 1;
    }
    return 0;
}

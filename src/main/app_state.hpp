#pragma once

// The application object the window owns: the configuration being edited,
// the log, the current view, and the two ends that link it to the streams.

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "stream/event_channel.hpp"
#include "stream/publishing.hpp"
#include "stream/stop_signal.hpp"
#include "toolkit/window.hpp"

namespace vistamat {

enum class View : std::uint8_t { Log = 0, Previews = 1, Settings = 2 };

inline constexpr std::size_t LOG_CAPACITY = 100;
inline constexpr const char* STARTUP_LINE = "Démarrage de Vistamat...";

class AppState : public toolkit::App {
public:
    // Reads Config.xml, starts the four streams on `runtime` and wires the
    // event channel to wake the window. `timings` is for tests.
    AppState(toolkit::Context& context, asio::any_io_executor runtime, StreamTimings timings = {});

    // One frame: events, floating windows, top panel, central panel.
    void update(toolkit::Context& context) override;

    std::optional<std::size_t> zoomed_stream;
    EventReceiver event_receiver;
    EventSender event_sender;
    Config config;
    std::deque<std::string> log_lines;
    std::filesystem::path work_dir;
    StopSignal stop_sender;
    std::size_t selected_profile = 1;
    bool confirm_open = false;
    bool closing = false;
    View view = View::Log;

    asio::any_io_executor runtime;
    StreamTimings timings;

private:
    AppState(toolkit::Context& context, asio::any_io_executor runtime_executor, StreamTimings stream_timings,
             std::pair<EventSender, EventReceiver> channel, Config loaded);
};

// "file://" followed by the preview picture's path under `work_dir`.
std::string preview_uri(const std::filesystem::path& work_dir, std::size_t stream);

}  // namespace vistamat

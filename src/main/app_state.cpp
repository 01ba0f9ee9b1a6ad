#include "main/app_state.hpp"

#include <algorithm>

#include "stream/archive.hpp"
#include "stream/supervisor.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

std::filesystem::path current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

// The picture loaders are the toolkit's image cache, ready before this runs.
AppState::AppState(toolkit::Context& context, asio::any_io_executor runtime_executor, StreamTimings stream_timings)
    : AppState(context, std::move(runtime_executor), stream_timings, make_event_channel(), load_config()) {}

AppState::AppState(toolkit::Context& context, asio::any_io_executor runtime_executor, StreamTimings stream_timings,
                   std::pair<EventSender, EventReceiver> channel, Config loaded)
    : event_receiver(std::move(channel.second)),
      event_sender(channel.first),
      config(loaded),
      log_lines{STARTUP_LINE},
      work_dir(current_directory()),
      runtime(std::move(runtime_executor)),
      timings(stream_timings) {
    // Lines show as soon as they are sent, not at the next half-second tick.
    event_receiver.set_wake([handle = context.handle()] { handle.wake(); });
    stop_sender = start_streams(runtime, loaded, event_sender, timings);
}

std::string preview_uri(const std::filesystem::path& work_dir, std::size_t stream) {
    std::string path = utf8::replace_invalid((work_dir / preview_path(stream)).string());
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file://" + path;
}

}  // namespace vistamat

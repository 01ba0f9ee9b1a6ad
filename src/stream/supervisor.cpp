#include "stream/supervisor.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace vistamat {

namespace {

using Profiles = std::array<FtpProfile, PROFILE_COUNT>;

Profiles profiles_of(const Config& config) { return {config.FTP1, config.FTP2, config.FTP3, config.FTP4}; }

// Each stream on a strand of its own: its timers and the stop signal's
// wake-ups are then never touched from two threads at once.
void spawn_streams(const asio::any_io_executor& executor, const Profiles& profiles, const EventSender& events,
                   const StopWatcher& watcher, const StreamTimings& timings) {
    for (std::size_t slot = 1; slot <= profiles.size(); ++slot) {
        asio::co_spawn(asio::make_strand(executor),
                       run_stream(profiles[slot - 1], slot, events, watcher, timings), asio::detached);
    }
}

asio::awaitable<void> restart_later(asio::any_io_executor executor, Profiles profiles, EventSender events,
                                    StopWatcher watcher, StreamTimings timings) {
    asio::steady_timer delay(executor, timings.restart_delay);
    co_await delay.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    spawn_streams(executor, profiles, events, watcher, timings);
}

}  // namespace

StopSignal start_streams(const asio::any_io_executor& executor, const Config& config, const EventSender& events,
                         const StreamTimings& timings) {
    StopSignal signal;
    spawn_streams(executor, profiles_of(config), events, signal.watcher(), timings);
    return signal;
}

void restart_streams(const asio::any_io_executor& executor, StopSignal& stop_sender, const Config& config,
                     const EventSender& events, const StreamTimings& timings) {
    stop_sender.request_stop();
    stop_sender = StopSignal();  // closes the old generation's signal
    asio::co_spawn(asio::make_strand(executor),
                   restart_later(executor, profiles_of(config), events, stop_sender.watcher(), timings),
                   asio::detached);
}

void stop_streams(StopSignal& stop_sender) { stop_sender.request_stop(); }

}  // namespace vistamat

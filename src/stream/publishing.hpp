#pragma once

// The publishing loop of one profile slot.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>

#include "config/config.hpp"
#include "stream/event_channel.hpp"
#include "stream/stop_signal.hpp"

namespace vistamat {

inline constexpr std::chrono::seconds RECONNECT_DELAY{15};
inline constexpr std::chrono::seconds CYCLE_PAUSE{2};
inline constexpr std::chrono::seconds KEEPALIVE_PERIOD{300};
inline constexpr int HISTORY_DEPTH = 30;
// A picture changed this recently may still be being written by the decoder.
inline constexpr std::chrono::seconds SETTLE_TIME{1};

// The program runs with the defaults; tests shorten them.
struct StreamTimings {
    std::chrono::milliseconds reconnect_delay = RECONNECT_DELAY;
    std::chrono::milliseconds cycle_pause = CYCLE_PAUSE;
    std::chrono::milliseconds keepalive_period = KEEPALIVE_PERIOD;
    std::chrono::milliseconds settle = SETTLE_TIME;
    std::chrono::milliseconds restart_delay = std::chrono::seconds(1);
};

// Runs until the stream is told to stop, or returns at once for an inactive
// profile. Must run on a strand of its own.
asio::awaitable<void> run_stream(FtpProfile profile, std::size_t stream, EventSender events, StopWatcher watcher,
                                 StreamTimings timings = {});

}  // namespace vistamat

#pragma once

// The publishing loop of one profile slot.

#include <asio/awaitable.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "publishing/coordination.hpp"
#include "ftp/limits.hpp"
#include "publishing/stream_event.hpp"
#include "publishing/history.hpp"
#include "publishing/station_files.hpp"
#include "engine/stop_signal.hpp"

namespace vistamat {

inline constexpr std::chrono::seconds RECONNECT_DELAY{15};
// While the failures go on, each wait doubles RECONNECT_DELAY, up to this.
inline constexpr std::chrono::minutes LONGEST_RECONNECT_DELAY{5};
inline constexpr std::chrono::seconds CYCLE_PAUSE{2};
inline constexpr std::chrono::seconds KEEPALIVE_PERIOD{300};
// A picture changed this recently may still be being written by the decoder.
inline constexpr std::chrono::seconds SETTLE_TIME{1};
// A JPEG still without its end marker this long after its last change was
// left unfinished by the decoder; it goes out as it is.
inline constexpr std::chrono::seconds UNFINISHED_JPEG_WAIT{60};

// The program runs with the defaults; tests shorten them.
struct StreamTimings {
    std::chrono::milliseconds reconnect_delay = RECONNECT_DELAY;
    std::chrono::milliseconds longest_reconnect_delay = LONGEST_RECONNECT_DELAY;
    std::chrono::milliseconds cycle_pause = CYCLE_PAUSE;
    std::chrono::milliseconds keepalive_period = KEEPALIVE_PERIOD;
    std::chrono::milliseconds settle = SETTLE_TIME;
    std::chrono::milliseconds unfinished_wait = UNFINISHED_JPEG_WAIT;
    std::chrono::milliseconds restart_delay = std::chrono::seconds(1);
    // A connection unused this long may have been closed by the server
    // meanwhile; finding it closed then is no error.
    std::chrono::milliseconds idle_spell = std::chrono::seconds(10);
    // How often a stream looks whether the destination it shares is free.
    std::chrono::milliseconds turn_poll = std::chrono::milliseconds(50);
    // How long the FTP client waits on a server before giving up.
    ftp::Limits server_limits{};
};

// Everything one stream is given; the task owns its copies.
struct StreamTask {
    FtpProfile profile;
    Slot slot;
    EventSender events;
    StopWatcher watcher;
    StationFiles files;
    StreamTimings timings;
    // When set, counts the cycles the stream completes, so that a watcher
    // can tell a stream that turns from one that waits.
    std::shared_ptr<std::atomic<std::uint64_t>> cycles;
    // Shared with the other streams of the generation; a stream given none
    // makes its own, as if it were alone.
    std::shared_ptr<Coordination> shared;
    // When set, a change of this signal ends the stream's wait before it
    // connects again (see RetrySignals).
    std::optional<StopWatcher> retry;
};

// One signal per slot, for the application's whole life: waking one ends
// that stream's wait before its next connection, at once. After the
// operator trusted or forgot its server's certificate, minutes of waiting
// for the next attempt would only hide whether it worked.
class RetrySignals {
public:
    void retry_now(Slot slot) { signals_[slot.index()].wake(); }
    StopWatcher watcher(Slot slot) const { return signals_[slot.index()].watcher(); }

private:
    std::array<StopSignal, PROFILE_COUNT> signals_;
};

// Runs until the stream is told to stop, or returns at once for an inactive
// profile. Must run on a strand of its own.
asio::awaitable<void> run_stream(StreamTask task);

}  // namespace vistamat

#pragma once

// Starts, stops and replaces the generation of four streams. Called on the
// GUI thread; never waits for a stream.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>

#include "config/config.hpp"
#include "engine/event_channel.hpp"
#include "publishing/publishing.hpp"
#include "publishing/station_files.hpp"
#include "engine/stop_signal.hpp"

namespace vistamat {

// What a stream task runs: run_stream, or a stand-in in tests.
using StreamBody = std::function<asio::awaitable<void>(StreamTask)>;

// Starts one stream on a strand of its own. An exception that escapes it is
// logged as "[ERREUR] Flux interrompu : {what}" in its slot's lines and the stream starts
// again after the reconnection delay, unless its generation is told to stop
// first.
void spawn_stream(const asio::any_io_executor& executor, StreamTask task, StreamBody body = run_stream);

// Four stream tasks, slots 1 to 4; gives the setting end of their signal.
// Each stream's wait before a reconnection ends when its slot's signal in
// `retries`, if given, is woken.
StopSignal start_streams(const asio::any_io_executor& executor, const Config& config, const EventSender& events,
                         const StationFiles& files, const StreamTimings& timings = {},
                         const RetrySignals* retries = nullptr);

// Stops the running generation and, after the restart delay, abandons
// what is left of it, waits until it is gone, then starts four new streams
// with the profiles of `config` under a fresh signal, which replaces
// `stop_sender`.
void restart_streams(const asio::any_io_executor& executor, StopSignal& stop_sender, const Config& config,
                     const EventSender& events, const StationFiles& files, const StreamTimings& timings = {},
                     const RetrySignals* retries = nullptr);

void stop_streams(StopSignal& stop_sender);

}  // namespace vistamat

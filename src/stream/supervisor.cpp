/*
 * Starts one stream per FTP profile and brings back those that fail: the completion handler logs
 * the exception, waits out the reconnect delay and spawns the same task again. A stream that
 * returns normally stays ended. Streams started together share one stop watcher, which ties them
 * to a generation. A restart stops that generation and, after its own delay, starts another from
 * the new configuration under a fresh signal.
 */
#include "stream/supervisor.hpp"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include "stream/task_failure.hpp"

namespace vistamat {

namespace {

using Profiles = std::array<FtpProfile, PROFILE_COUNT>;

Profiles profiles_of(const Config& config) { return {config.FTP1, config.FTP2, config.FTP3, config.FTP4}; }

asio::awaitable<void> respawn_later(asio::any_io_executor executor, StreamTask task, StreamBody body) {
    // A failure during shutdown ends here, without waiting out the delay.
    if (task.watcher.stop_requested()) co_return;
    // The signal only ever changes to stop this generation.
    const bool stopped = co_await pause_or_stop(task.watcher, task.timings.reconnect_delay);
    // The second check catches a stop requested just as the delay ran out.
    if (stopped || task.watcher.stop_requested()) co_return;
    spawn_stream(executor, std::move(task), std::move(body));
}

void spawn_generation(const asio::any_io_executor& executor, const Profiles& profiles, const EventSender& events,
                      const StopWatcher& watcher, const StationFiles& files, const StreamTimings& timings) {
    // Slots count from 1 and the array from 0: slot 1 takes FTP1, slot 4 takes FTP4.
    for (std::size_t slot = 1; slot <= profiles.size(); ++slot) {
        spawn_stream(executor, StreamTask{profiles[slot - 1], slot, events, watcher, files, timings, nullptr});
    }
}

// Parameters are taken by value because the coroutine outlives the call that spawned it;
// references could dangle during the delay.
asio::awaitable<void> restart_later(asio::any_io_executor executor, Profiles profiles, EventSender events,
                                    StopWatcher watcher, StationFiles files, StreamTimings timings) {
    asio::steady_timer delay(executor, timings.restart_delay);
    // as_tuple returns the timer's error code instead of throwing it, so the spawn below follows
    // either way.
    co_await delay.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    spawn_generation(executor, profiles, events, watcher, files, timings);
}

}  // namespace

// Each stream on a strand of its own: its timers and the stop signal's
// wake-ups are then never touched from two threads at once.
void spawn_stream(const asio::any_io_executor& executor, StreamTask task, StreamBody body) {
    auto run = body(task);
    asio::co_spawn(asio::make_strand(executor), std::move(run),
                   [executor, task = std::move(task), body = std::move(body)](std::exception_ptr error) mutable {
                       if (!error) return;
                       const std::string prefix = stream_prefix(task.stream);
                       task.events.log(prefix + "[ERREUR] Flux interrompu : " + describe_exception(error));
                       // Copied before the task is moved away below: the failure handler needs its
                       // own sender.
                       EventSender events = task.events;
                       asio::co_spawn(asio::make_strand(executor),
                                      respawn_later(executor, std::move(task), std::move(body)),
                                      LogTaskFailure{std::move(events), prefix});
                   });
}

StopSignal start_streams(const asio::any_io_executor& executor, const Config& config, const EventSender& events,
                         const StationFiles& files, const StreamTimings& timings) {
    StopSignal signal;
    spawn_generation(executor, profiles_of(config), events, signal.watcher(), files, timings);
    return signal;
}

void restart_streams(const asio::any_io_executor& executor, StopSignal& stop_sender, const Config& config,
                     const EventSender& events, const StationFiles& files, const StreamTimings& timings) {
    // The order matters: the old generation is told to stop before its signal is replaced, and the
    // watcher passed below must come from the new signal, or the new streams would start already
    // stopped.
    stop_sender.request_stop();
    stop_sender = StopSignal();  // closes the old generation's signal
    asio::co_spawn(asio::make_strand(executor),
                   restart_later(executor, profiles_of(config), events, stop_sender.watcher(), files, timings),
                   LogTaskFailure{events, ""});
}

void stop_streams(StopSignal& stop_sender) { stop_sender.request_stop(); }

}  // namespace vistamat

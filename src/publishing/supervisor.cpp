#include "publishing/supervisor.hpp"

#include <array>
#include <optional>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "engine/task_failure.hpp"

namespace vistamat {

namespace {

using Profiles = std::array<FtpProfile, PROFILE_COUNT>;
using RetryWatchers = std::array<std::optional<StopWatcher>, PROFILE_COUNT>;

RetryWatchers retry_watchers(const RetrySignals* retries) {
    RetryWatchers watchers;
    if (retries == nullptr) return watchers;
    for (const Slot slot : ALL_SLOTS) watchers[slot.index()] = retries->watcher(slot);
    return watchers;
}

Profiles profiles_of(const Config& config) { return {config.FTP1, config.FTP2, config.FTP3, config.FTP4}; }

// How often a restart looks whether the abandoned generation is gone. A
// watcher is released when its stream's frame is destroyed, on that
// stream's strand, from a destructor that cannot post a completion safely
// while the runtime shuts down; a short poll costs nothing next to the
// restart delay before it, and a restart happens once per save.
constexpr std::chrono::milliseconds GENERATION_POLL{10};

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// The stream, until it ends or its generation is abandoned: then whatever
// exchange it is in is cancelled, its connection closed, and nothing more
// of it runs. The first side to end wins, also by an exception (which the
// awaitable operators' || would not count), so that a stream that throws
// is reported at once.
asio::awaitable<void> until_aborted(asio::awaitable<void> stream, StopWatcher watcher) {
    const auto executor = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(stream), asio::experimental::deferred),
                                                         asio::co_spawn(executor, watcher.aborted(), asio::experimental::deferred));
    const auto [order, stream_error, abort_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0 && stream_error) std::rethrow_exception(stream_error);
    (void)abort_error;
}

asio::awaitable<void> respawn_later(asio::any_io_executor executor, StreamTask task, StreamBody body) {
    if (task.watcher.stop_requested()) co_return;
    // The signal only ever changes to stop this generation.
    const bool stopped = co_await pause_or_stop(task.watcher, task.timings.reconnect_delay);
    if (stopped || task.watcher.stop_requested()) co_return;
    spawn_stream(executor, std::move(task), std::move(body));
}

void spawn_generation(const asio::any_io_executor& executor, const Profiles& profiles, const EventSender& events,
                      const StopWatcher& watcher, const StationFiles& files, const StreamTimings& timings,
                      const RetryWatchers& retries) {
    // One per generation: generations never overlap (see restart_later).
    const auto shared =
        std::make_shared<Coordination>(std::vector<FtpProfile>(profiles.begin(), profiles.end()), files.state_folder);
    for (const Slot slot : ALL_SLOTS) {
        spawn_stream(executor, StreamTask{profiles[slot.index()], slot, events, watcher, files, timings, nullptr, shared,
                                          retries[slot.index()]});
    }
}

// The old generation had the restart delay to go off air. What is left of
// it then is abandoned, and the new one starts only once the old is gone:
// a stalled stream of the old one can then never publish, nor put its
// off-air picture over the new one's on-air picture.
asio::awaitable<void> restart_later(asio::any_io_executor executor, StopSignal old, Profiles profiles,
                                    EventSender events, StopWatcher watcher, StationFiles files,
                                    StreamTimings timings, RetryWatchers retries) {
    co_await sleep_for(timings.restart_delay);
    old.abort();
    while (old.watcher_count() > 0) co_await sleep_for(GENERATION_POLL);
    if (watcher.stop_requested()) co_return;  // stopped or replaced meanwhile
    spawn_generation(executor, profiles, events, watcher, files, timings, retries);
}

}  // namespace

// Each stream on a strand of its own: its timers and the stop signal's
// wake-ups are then never touched from two threads at once.
void spawn_stream(const asio::any_io_executor& executor, StreamTask task, StreamBody body) {
    // An abandoned stream may still run a step before it notices; whatever
    // it would say then is not true any more.
    task.events = task.events.gated(
        [generation = std::make_shared<const StopWatcher>(task.watcher)] { return !generation->abort_requested(); });
    auto run = until_aborted(body(task), task.watcher);
    asio::co_spawn(asio::make_strand(executor), std::move(run),
                   [executor, task = std::move(task), body = std::move(body)](std::exception_ptr error) mutable {
                       if (!error) return;
                       const StreamLog log(task.events, task.slot);
                       log.error("Flux interrompu : " + describe_exception(error));
                       asio::co_spawn(asio::make_strand(executor),
                                      respawn_later(executor, std::move(task), std::move(body)), LogTaskFailure{log});
                   });
}

StopSignal start_streams(const asio::any_io_executor& executor, const Config& config, const EventSender& events,
                         const StationFiles& files, const StreamTimings& timings, const RetrySignals* retries) {
    StopSignal signal;
    spawn_generation(executor, profiles_of(config), events, signal.watcher(), files, timings, retry_watchers(retries));
    return signal;
}

void restart_streams(const asio::any_io_executor& executor, StopSignal& stop_sender, const Config& config,
                     const EventSender& events, const StationFiles& files, const StreamTimings& timings,
                     const RetrySignals* retries) {
    StopSignal old = std::move(stop_sender);
    old.request_stop();
    stop_sender = StopSignal();
    auto next = stop_sender.watcher();
    asio::co_spawn(asio::make_strand(executor),
                   restart_later(executor, std::move(old), profiles_of(config), events, std::move(next), files,
                                 timings, retry_watchers(retries)),
                   LogTaskFailure{StreamLog(events, std::nullopt)});
}

void stop_streams(StopSignal& stop_sender) { stop_sender.request_stop(); }

}  // namespace vistamat

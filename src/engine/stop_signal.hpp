#pragma once

// Tells one generation of streams to stop. The supervisor holds the
// StopSignal; each stream holds a StopWatcher that can read the flag or
// wait, without blocking a thread, until it changes or the signal closes.
// The wait supports Asio's per-operation cancellation, so it can be raced
// against a timer with awaitable operators and leave nothing pending.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace vistamat {

namespace detail {
struct StopState;
}

class StopWatcher {
public:
    explicit StopWatcher(std::shared_ptr<detail::StopState> state);
    StopWatcher(const StopWatcher& other);
    StopWatcher& operator=(const StopWatcher& other);
    StopWatcher(StopWatcher&& other) noexcept;
    StopWatcher& operator=(StopWatcher&& other) noexcept;
    ~StopWatcher();

    bool stop_requested() const;
    // The generation is over: abandoned, or its signal closed.
    bool abort_requested() const;

    // Completes when the version differs from the last one seen (taking it
    // as seen) or the signal is closed; at once if either already holds.
    // Must be awaited on the strand of the task that owns the watcher.
    asio::awaitable<void> changed();

    // Completes once abort_requested holds, or when cancelled. Must be
    // awaited on the strand of the task that owns the watcher.
    asio::awaitable<void> aborted();

    // Takes every change so far as seen: the next changed() waits for a
    // newer one.
    void catch_up();

private:
    void release();
    std::shared_ptr<detail::StopState> state_;
    std::uint64_t seen_ = 0;
};

// How many watchers a signal has left, read without being one of them.
class WatcherCount {
public:
    explicit WatcherCount(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}
    std::size_t operator()() const;

private:
    std::shared_ptr<detail::StopState> state_;
};

class StopSignal {
public:
    StopSignal();
    StopSignal(StopSignal&&) noexcept;
    StopSignal& operator=(StopSignal&&) noexcept;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    // Closes the signal: every wait completes.
    ~StopSignal();

    // Sets the flag and wakes every waiting watcher, unless no watcher is
    // left, in which case nothing happens.
    void request_stop();

    // Asks the watchers to give up at once, where they wait: what was under
    // way is abandoned, nothing more is sent. Implies a stop request.
    void abort();

    // Wakes every waiting watcher without asking anything of them: the
    // version changes, the flags do not. For a signal that means "now"
    // rather than "stop".
    void wake();

    StopWatcher watcher() const;
    WatcherCount watcher_counter() const;

    // For tests and diagnostics.
    std::size_t watcher_count() const;
    std::uint64_t version() const;

private:
    void close();
    std::shared_ptr<detail::StopState> state_;
};

// Waits `pause`, or less if the signal changes or closes meanwhile: true
// when it did. When both are ready at once, which one is looked at first
// is left to chance. Must be awaited on the watcher's strand.
asio::awaitable<bool> pause_or_stop(StopWatcher& watcher, std::chrono::milliseconds pause);

}  // namespace vistamat

#pragma once

// Waits that always end: an asynchronous operation raced against a timer,
// and cut short by Asio's per-operation cancellation of the coroutine that
// waits. The loser of the race is cancelled and awaited, so nothing the
// operation uses is released while it still runs. Sockets and
// asio::ssl::stream honour the cancellation: the TLS stream hands it on to
// the read or write it has under way on its socket.
//
// A coroutine that was cancelled must not co_await again while Asio's
// throw_if_cancelled is on (the default): the co_await would throw. The
// client turns it off for the length of each operation.

#include <array>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <tuple>
#include <utility>

namespace vistamat::ftp {

using Clock = std::chrono::steady_clock;

enum class Ending { Completed, TimedOut, Cancelled };

struct Waited {
    Ending ending = Ending::Completed;
    asio::error_code error;  // the operation's own outcome when it completed
    std::size_t bytes = 0;   // for reads and writes
};

// When an operation last moved bytes; its watchdog reads it.
class Progress {
public:
    void made() { last_ = Clock::now(); }
    Clock::time_point last() const { return last_; }

private:
    Clock::time_point last_ = Clock::now();
};

inline bool cancelled(const asio::cancellation_state& state) {
    return state.cancelled() != asio::cancellation_type::none;
}

// `operation` and `expiry` are deferred operations whose first completion
// value is an error_code; `operation` may give a byte count after it. The
// expiry completes on its own only when the time has run out.
template <class Operation, class Expiry>
asio::awaitable<Waited> race(Operation operation, Expiry expiry) {
    const auto before = co_await asio::this_coro::cancellation_state;
    if (cancelled(before)) co_return Waited{.ending = Ending::Cancelled, .error = {}, .bytes = 0};
    auto group = asio::experimental::make_parallel_group(std::move(operation), std::move(expiry));
    const asio::experimental::wait_for_one first_ends_both;
    auto result = co_await group.async_wait(first_ends_both, asio::use_awaitable);

    Waited waited;
    waited.error = std::get<1>(result);
    if constexpr (std::tuple_size_v<decltype(result)> == 4) waited.bytes = std::get<2>(result);
    const std::array<std::size_t, 2> order = std::get<0>(result);
    const auto after = co_await asio::this_coro::cancellation_state;
    if (cancelled(after)) {
        waited.ending = Ending::Cancelled;
    } else if (order[0] == 1 && waited.error) {
        // An operation that completed well as the time ran out keeps its
        // result: what it read is already out of the socket.
        waited.ending = Ending::TimedOut;
    }
    co_return waited;
}

// Until `deadline`.
template <class Operation>
asio::awaitable<Waited> until(Operation operation, Clock::time_point deadline) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, deadline);
    auto expiry = timer.async_wait(asio::experimental::deferred);
    co_return co_await race(std::move(operation), std::move(expiry));
}

// Ends once `progress` has not moved for `limit`.
inline asio::awaitable<void> stall(const Progress& progress, Clock::duration limit) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    for (;;) {
        timer.expires_at(progress.last() + limit);
        auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        const auto state = co_await asio::this_coro::cancellation_state;
        // Lost the race: the operation ended, or both were cancelled.
        if (error || cancelled(state)) co_return;
        if (Clock::now() >= progress.last() + limit) co_return;
    }
}

// As long as `operation` keeps marking `progress` at least every `limit`.
template <class Operation>
asio::awaitable<Waited> while_progressing(Operation operation, const Progress& progress, Clock::duration limit) {
    const auto executor = co_await asio::this_coro::executor;
    auto watchdog = asio::co_spawn(executor, stall(progress, limit), asio::experimental::deferred);
    co_return co_await race(std::move(operation), std::move(watchdog));
}

}  // namespace vistamat::ftp

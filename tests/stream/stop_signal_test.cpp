/*
 * Checks how a stop signal reaches its watchers, by version number and by wake-up. Each request
 * made while a watcher exists raises the version, and a watcher's wait completes when there is a
 * change it has not seen, or when the signal is destroyed. Most waits go through
 * pause_or_change(), which races a timer against the watcher. The later tests make requests from
 * another thread while coroutines wait on an io_context.
 */
#include "stream/stop_signal.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/run_async.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;

// The race a stream runs at every pause: true when the signal won.
awaitable<bool> pause_or_change(StopWatcher& watcher, std::chrono::milliseconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    // The index follows the order of the operands: 0 for the timer, 1 for the watcher. The
    // operator cancels the loser and waits for it to finish, so no wait on the timer or the
    // watcher outlives this line.
    const auto winner = co_await (timer.async_wait(asio::use_awaitable) || watcher.changed());
    co_return winner.index() == 1;
}

TEST(StopSignal, RequestWithoutWatchersChangesNothing) {
    StopSignal signal;
    signal.request_stop();
    // The request left no trace, so a watcher made afterwards starts without a pending stop.
    EXPECT_EQ(signal.version(), 0u);
    auto watcher = signal.watcher();
    EXPECT_FALSE(watcher.stop_requested());
    EXPECT_EQ(signal.watcher_count(), 1u);
}

TEST(StopSignal, CopiesInheritWhatTheirOriginHasSeen) {
    StopSignal signal;
    auto watcher = signal.watcher();
    signal.request_stop();
    signal.request_stop();
    EXPECT_EQ(signal.version(), 2u);
    // The origin has seen version 0 while the signal stands at 2. The copy takes over that 0, not
    // the current version, and so still has a change to see.
    auto copy = watcher;
    EXPECT_EQ(signal.watcher_count(), 2u);
    EXPECT_TRUE(copy.stop_requested());

    // Unseen change: the copy's wait completes at once, then it has seen it.
    const auto first = test::run_async([&](auto) { return pause_or_change(copy, 10s); });
    EXPECT_TRUE(first);
    const auto second = test::run_async([&](auto) { return pause_or_change(copy, 20ms); });
    EXPECT_FALSE(second) << "two requests in a row are one change to a watcher that was not waiting";
}

TEST(StopSignal, PauseEndsAtTheTimerWhenNothingChanges) {
    StopSignal signal;
    auto watcher = signal.watcher();
    EXPECT_FALSE(test::run_async([&](auto) { return pause_or_change(watcher, 20ms); }));
}

TEST(StopSignal, RequestOrCloseFromAnotherThreadEndsThePauseAtOnce) {
    for (const bool close : {false, true}) {
        asio::io_context context;
        // Held in an optional so that reset() can destroy the signal while the watcher waits on
        // it.
        std::optional<StopSignal> signal(std::in_place);
        auto watcher = signal->watcher();
        std::optional<bool> won;
        asio::co_spawn(asio::make_strand(context),
                       [&]() -> awaitable<void> { won = co_await pause_or_change(watcher, 60s); }, asio::detached);
        std::thread runner([&] { context.run(); });
        // Gives the coroutine time to enter its pause, so that the change meets a watcher already
        // waiting.
        std::this_thread::sleep_for(50ms);
        if (close) {
            signal.reset();
        } else {
            signal->request_stop();
        }
        runner.join();  // returns only once nothing is left pending: the 60 s timer was cancelled
        ASSERT_TRUE(won.has_value());
        EXPECT_TRUE(*won) << (close ? "close" : "request");
    }
}

TEST(StopSignal, RaceAgainstAStreamOfRequestsNeverLosesAWakeUpNorLeavesOnePending) {
    // Many watchers on a pool of threads, each racing a short pause against
    // the signal, while the GUI thread requests stops at random moments.
    constexpr int WATCHERS = 16;
    constexpr int ROUNDS = 200;
    asio::io_context context;
    StopSignal signal;
    std::atomic<int> finished{0};
    for (int w = 0; w < WATCHERS; ++w) {
        // Two threads run the context, so each coroutine needs its own strand to keep both
        // branches of its race from running at once. Passing the lambda uncalled lets co_spawn
        // keep its captures, the watcher included, alive as long as the coroutine.
        asio::co_spawn(
            asio::make_strand(context),
            [&, watcher = signal.watcher()]() mutable -> awaitable<void> {
                for (int round = 0; round < ROUNDS; ++round) co_await pause_or_change(watcher, 1ms);
                // Once stopped, the next wait sees it at once whatever the timer.
                while (!watcher.stop_requested()) co_await pause_or_change(watcher, 1ms);
                const bool woke = co_await pause_or_change(watcher, 600s);
                if (woke) ++finished;
            },
            asio::detached);
    }
    std::vector<std::thread> pool;
    for (int i = 0; i < 2; ++i) pool.emplace_back([&] { context.run(); });
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < 50; ++i) {
        // The steps cycle from 0 to 1200 µs and add up to at least 29.4 ms over the 50 requests,
        // which spreads them across many 1 ms pauses.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
        signal.request_stop();
    }
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 20; ++i) signal.request_stop();
    {
        // Destroying the signal is the last change: it releases a watcher that has already seen
        // every request and would otherwise sit out the 600 s timer.
        auto closing = std::move(signal);
    }
    for (auto& thread : pool) thread.join();
    EXPECT_EQ(finished.load(), WATCHERS);
}

}  // namespace
}  // namespace vistamat

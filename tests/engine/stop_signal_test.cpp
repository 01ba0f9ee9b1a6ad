#include "engine/stop_signal.hpp"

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
#include <optional>
#include <thread>
#include <vector>

#include "support/run_async.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::awaitable;

// The race a stream runs at every pause: true when the signal won.
awaitable<bool> pause_or_change(StopWatcher& watcher, std::chrono::milliseconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    const auto winner = co_await (timer.async_wait(asio::use_awaitable) || watcher.changed());
    co_return winner.index() == 1;
}

// Starts a long pause and runs all that is ready, so afterwards the pause has
// either ended already or is parked waiting for the signal: what a test then
// does meets a waiting watcher, not one still on its way to the wait.
void start_pause(asio::io_context& context, StopWatcher& watcher, std::optional<bool>& won) {
    asio::co_spawn(asio::make_strand(context),
                   [&]() -> awaitable<void> { won = co_await pause_or_change(watcher, 60s); }, asio::detached);
    context.poll();
}

// Polls until `count` reaches `target`. The limit only keeps a broken build
// from hanging the suite; no machine needs anywhere near it.
bool reaches(const std::atomic<int>& count, int target) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (count.load() < target) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

TEST(StopSignal, RequestWithoutWatchersChangesNothing) {
    StopSignal signal;
    signal.request_stop();
    EXPECT_EQ(signal.version(), 0u);
    auto watcher = signal.watcher();
    EXPECT_FALSE(watcher.stop_requested());
    EXPECT_EQ(signal.watcher_count(), 1u);
}

// A wake is news without a stop; what came before catch_up is no news.
TEST(StopSignal, AWakeEndsTheWaitWithoutAStopAndCatchingUpForgetsOldOnes) {
    StopSignal signal;
    auto watcher = signal.watcher();
    asio::io_context context;
    std::optional<bool> won;
    start_pause(context, watcher, won);
    signal.wake();
    context.run_for(5s);
    ASSERT_EQ(won, std::optional<bool>(true));
    EXPECT_FALSE(watcher.stop_requested());

    signal.wake();
    watcher.catch_up();
    std::optional<bool> next;
    context.restart();
    start_pause(context, watcher, next);
    EXPECT_FALSE(next.has_value()) << "a wake before catch_up does not end a later wait";
    signal.wake();
    context.run_for(5s);
    EXPECT_EQ(next, std::optional<bool>(true));
}

TEST(StopSignal, CopiesInheritWhatTheirOriginHasSeen) {
    StopSignal signal;
    auto watcher = signal.watcher();
    signal.request_stop();
    signal.request_stop();
    EXPECT_EQ(signal.version(), 2u);
    auto copy = watcher;
    EXPECT_EQ(signal.watcher_count(), 2u);
    EXPECT_TRUE(copy.stop_requested());

    // Unseen change: the copy's wait completes at once, then it has seen it.
    const auto first = test::run_async([&](auto) { return pause_or_change(copy, 10s); });
    EXPECT_TRUE(first);
    asio::io_context context;
    std::optional<bool> second;
    start_pause(context, copy, second);
    EXPECT_FALSE(second.has_value()) << "two requests in a row are one change to a watcher that was not waiting";
    signal.request_stop();
    context.run();
    EXPECT_EQ(second, true) << "the next request ends the wait";
}

TEST(StopSignal, PauseEndsAtTheTimerWhenNothingChanges) {
    StopSignal signal;
    auto watcher = signal.watcher();
    EXPECT_FALSE(test::run_async([&](auto) { return pause_or_change(watcher, 20ms); }));
}

TEST(StopSignal, RequestOrCloseFromAnotherThreadEndsThePauseAtOnce) {
    for (const bool close : {false, true}) {
        asio::io_context context;
        std::optional<StopSignal> signal(std::in_place);
        auto watcher = signal->watcher();
        std::optional<bool> won;
        start_pause(context, watcher, won);
        EXPECT_FALSE(won.has_value()) << "the pause ended with nothing to end it";
        std::thread runner([&] { context.run(); });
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
    constexpr int REQUESTS = 50;
    asio::io_context context;
    StopSignal signal;
    std::atomic<int> rounds{0};    // short pauses done, all watchers together
    std::atomic<int> at_last{0};   // watchers that have reached their last, long wait
    std::atomic<int> finished{0};  // watchers whose last wait the signal ended
    for (int w = 0; w < WATCHERS; ++w) {
        asio::co_spawn(
            asio::make_strand(context),
            [&, watcher = signal.watcher()]() mutable -> awaitable<void> {
                for (int round = 0; round < ROUNDS; ++round) {
                    co_await pause_or_change(watcher, 1ms);
                    ++rounds;
                }
                // Once stopped, the next wait sees it at once whatever the timer.
                while (!watcher.stop_requested()) co_await pause_or_change(watcher, 1ms);
                ++at_last;
                const bool woke = co_await pause_or_change(watcher, 600s);
                if (woke) ++finished;
            },
            asio::detached);
    }
    std::vector<std::thread> pool;
    for (int i = 0; i < 2; ++i) pool.emplace_back([&] { context.run(); });
    // Each request waits for the rounds to move on, so however slow the
    // machine, they all land while the watchers are racing their pauses; the
    // short sleep only varies where in a round they land.
    bool raced = true;
    for (int i = 0; i < REQUESTS && raced; ++i) {
        raced = reaches(rounds, (i + 1) * WATCHERS * ROUNDS / (2 * REQUESTS));
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 7)));
        signal.request_stop();
    }
    // Every watcher is now parked in its last wait or about to be: only a
    // request can end it before the close, so a lost wake-up shows here.
    const bool all_at_last = raced && reaches(at_last, WATCHERS);
    for (int i = 0; i < 20; ++i) signal.request_stop();
    const bool all_woken = all_at_last && reaches(finished, WATCHERS);
    {
        auto closing = std::move(signal);
    }
    for (auto& thread : pool) thread.join();
    EXPECT_TRUE(raced) << "the watchers stopped making rounds";
    EXPECT_TRUE(all_at_last) << "a watcher never saw the stop";
    EXPECT_TRUE(all_woken) << "a request was lost on a waiting watcher";
    EXPECT_EQ(finished.load(), WATCHERS);
}

}  // namespace
}  // namespace vistamat

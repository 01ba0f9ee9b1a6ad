/*
 * Starts the runtime with real worker threads and checks how it ends and how it takes a failure.
 * Shutting down destroys suspended tasks instead of waiting for them. An exception from a handler
 * goes to the on_uncaught function and leaves the worker running.
 */
#include "engine/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <stdexcept>
#include <future>
#include <thread>

namespace vistamat {
namespace {

// Flags its own destruction, to see a suspended task torn down.
struct Witness {
    // Points to a flag of the test, which must outlive the task.
    std::atomic<bool>* destroyed;
    ~Witness() { *destroyed = true; }
};

TEST(Runtime, RunsTasksOnItsWorkersAndAbandonsSuspendedOnesAtShutdown) {
    for (const unsigned workers : {1u, 4u}) {
        auto runtime = Runtime::start(workers);
        ASSERT_TRUE(runtime) << runtime.error();

        std::promise<std::thread::id> ran_on;
        std::atomic<bool> destroyed{false};
        std::atomic<bool> woke{false};
        asio::co_spawn(
            asio::make_strand(runtime.value()->executor()),
            [&]() -> asio::awaitable<void> {
                // Lives in the coroutine's frame, so it is destroyed only when the frame is,
                // finished or not.
                Witness witness{&destroyed};
                ran_on.set_value(std::this_thread::get_id());
                asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
                co_await forever.async_wait(asio::use_awaitable);
                woke = true;
            },
            asio::detached);
        // Also waits until the task has really started; shutting down before that would prove
        // nothing about a suspended one.
        EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());

        runtime.value().reset();  // returns at once: nothing is awaited
        // Must hold as soon as reset returns, since the task refers to variables of this loop that
        // are about to go.
        EXPECT_TRUE(destroyed) << workers << " workers";
        EXPECT_FALSE(woke);
    }
}

TEST(Runtime, AHandlerThatThrowsIsReportedAndTheOtherTasksGoOn) {
    auto runtime = Runtime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    std::promise<std::string> reported;
    runtime.value()->on_uncaught([&](const std::string& what) { reported.set_value(what); });
    asio::post(runtime.value()->executor(), [] { throw std::runtime_error("panne"); });
    EXPECT_EQ(reported.get_future().get(), "panne");

    std::promise<void> ran;
    // With one worker, this can run only on the thread that met the exception.
    asio::post(runtime.value()->executor(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the single worker runs on after the exception";
    // The function refers to reported, which is destroyed before the runtime, so it is taken out
    // first.
    runtime.value()->on_uncaught({});
}

}  // namespace
}  // namespace vistamat

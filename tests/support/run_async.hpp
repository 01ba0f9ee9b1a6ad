#pragma once

// Runs one coroutine to its end, for tests that drive the asynchronous code
// from an ordinary test body.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace vistamat::test {

template <class Make>
auto run_async(Make make) {
    // One context per thread for all its runs, as the program keeps one for
    // its whole life. Asio's Windows back end, under wine, can still be
    // finishing a destroyed context's name lookup while the next context
    // starts one, and crash the test; a context made and destroyed per run
    // is nothing the program ever does.
    thread_local asio::io_context context;
    context.restart();
    using Awaitable = decltype(make(context.get_executor()));
    using Value = typename Awaitable::value_type;
    std::optional<Value> result;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { result.emplace(co_await make(context.get_executor())); },
        [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    context.run();
    return std::move(*result);
}

}  // namespace vistamat::test

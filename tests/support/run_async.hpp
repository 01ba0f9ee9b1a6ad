#pragma once

// Runs one coroutine to its end on a private io_context, for tests that
// drive the asynchronous code from an ordinary test body.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace vistamat::test {

template <class Make>
auto run_async(Make make) {
    asio::io_context context;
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

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "stream/supervisor.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

constexpr std::chrono::seconds CLOSE_DELAY{2};

// Holds only the window's handle, which is safe to use from a worker thread.
asio::awaitable<void> close_later(asio::any_io_executor executor, toolkit::WindowHandle window) {
    asio::steady_timer delay(executor, CLOSE_DELAY);
    co_await delay.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    window.close();
}

}  // namespace

void start_quit_sequence(AppState& state, toolkit::Context& context) {
    stop_streams(state.stop_sender);
    state.closing = true;
    asio::co_spawn(state.runtime, close_later(state.runtime, context.handle()), asio::detached);
}

}  // namespace vistamat::ui

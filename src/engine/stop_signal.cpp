#include "engine/stop_signal.hpp"

#include <asio/cancellation_type.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <list>
#include <mutex>
#include <random>
#include <shared_mutex>

namespace vistamat {

namespace detail {

// A parked wait: a timer that never expires on its own, cancelled on the
// waiter's own executor when the signal changes.
struct Waiter {
    asio::any_io_executor executor;
    std::shared_ptr<asio::steady_timer> timer;
};

struct StopState {
    mutable std::shared_mutex mutex;
    bool stop = false;
    std::uint64_t version = 0;
    bool closed = false;
    bool aborted = false;
    std::atomic<std::size_t> watchers{0};
    std::list<Waiter> waiters;  // under mutex

    // Called with the lock held; the cancellations run later on each
    // waiter's executor, never here.
    void wake_all() {
        for (auto& waiter : waiters) {
            asio::post(waiter.executor, [timer = waiter.timer] { timer->cancel(); });
        }
        waiters.clear();
    }
};

}  // namespace detail

StopWatcher::StopWatcher(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {
    ++state_->watchers;
}

StopWatcher::StopWatcher(const StopWatcher& other) : state_(other.state_), seen_(other.seen_) {
    ++state_->watchers;
}

StopWatcher& StopWatcher::operator=(const StopWatcher& other) {
    if (this != &other) *this = StopWatcher(other);
    return *this;
}

StopWatcher::StopWatcher(StopWatcher&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}

StopWatcher& StopWatcher::operator=(StopWatcher&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        seen_ = other.seen_;
    }
    return *this;
}

StopWatcher::~StopWatcher() { release(); }

void StopWatcher::release() {
    if (state_) --state_->watchers;
    state_.reset();
}

bool StopWatcher::stop_requested() const {
    std::shared_lock lock(state_->mutex);
    return state_->stop;
}

bool StopWatcher::abort_requested() const {
    std::shared_lock lock(state_->mutex);
    return state_->aborted || state_->closed;
}

namespace {

// Takes a parked wait off the list however the wait ends, also when the
// task is destroyed while suspended, so no one later posts to an executor
// that may be gone.
class Parked {
public:
    Parked(detail::StopState& state, std::shared_ptr<asio::steady_timer> timer) : state_(state), timer_(std::move(timer)) {}
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;
    ~Parked() {
        std::unique_lock lock(state_.mutex);
        state_.waiters.remove_if([&](const detail::Waiter& waiter) { return waiter.timer == timer_; });
    }

private:
    detail::StopState& state_;
    std::shared_ptr<asio::steady_timer> timer_;
};

}  // namespace

asio::awaitable<void> StopWatcher::changed() {
    const auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    {
        std::unique_lock lock(state_->mutex);
        if (state_->version != seen_ || state_->closed) {
            seen_ = state_->version;
            co_return;
        }
        state_->waiters.push_back(detail::Waiter{executor, timer});
    }
    {
        Parked parked(*state_, timer);
        // Woken by a cancel from wake_all, or cancelled because the race it
        // is part of was won by the other side; as_tuple keeps both from
        // throwing, which would otherwise make this side lose a race it won.
        co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    std::shared_lock lock(state_->mutex);
    if (state_->version != seen_ || state_->closed) seen_ = state_->version;
}

void StopWatcher::catch_up() {
    std::shared_lock lock(state_->mutex);
    seen_ = state_->version;
}

asio::awaitable<void> StopWatcher::aborted() {
    while (!abort_requested()) {
        co_await changed();
        // Cancelled because the race it is part of was decided elsewhere.
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    }
}

StopSignal::StopSignal() : state_(std::make_shared<detail::StopState>()) {}

StopSignal::StopSignal(StopSignal&&) noexcept = default;

StopSignal& StopSignal::operator=(StopSignal&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSignal::~StopSignal() { close(); }

void StopSignal::close() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->wake_all();
}

void StopSignal::request_stop() {
    if (state_->watchers.load() == 0) return;
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    ++state_->version;
    state_->wake_all();
}

void StopSignal::abort() {
    if (state_->watchers.load() == 0) return;
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    state_->aborted = true;
    ++state_->version;
    state_->wake_all();
}

void StopSignal::wake() {
    if (state_->watchers.load() == 0) return;
    std::unique_lock lock(state_->mutex);
    ++state_->version;
    state_->wake_all();
}

WatcherCount StopSignal::watcher_counter() const { return WatcherCount(state_); }

std::size_t WatcherCount::operator()() const { return state_ ? state_->watchers.load() : 0; }

StopWatcher StopSignal::watcher() const { return StopWatcher(state_); }

std::size_t StopSignal::watcher_count() const { return state_->watchers.load(); }

std::uint64_t StopSignal::version() const {
    std::shared_lock lock(state_->mutex);
    return state_->version;
}

asio::awaitable<bool> pause_or_stop(StopWatcher& watcher, std::chrono::milliseconds pause) {
    using namespace asio::experimental::awaitable_operators;
    thread_local std::minstd_rand random(std::random_device{}());
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    if (random() & 1U) {
        const auto winner = co_await (watcher.changed() || timer.async_wait(asio::use_awaitable));
        co_return winner.index() == 0;
    }
    const auto winner = co_await (timer.async_wait(asio::use_awaitable) || watcher.changed());
    co_return winner.index() == 1;
}

}  // namespace vistamat

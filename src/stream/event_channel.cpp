/*
 * Carries events from sending threads to one receiver through a shared queue guarded by a mutex.
 * Senders count themselves in and out, which lets the receiver tell a queue that is empty for now
 * from one that is closed. A send asks its gate first, queues the event under the lock, then calls
 * the wake-up. The receiver's destructor marks the queue dead, and later sends are dropped.
 */
#include "stream/event_channel.hpp"

#include <deque>
#include <mutex>

namespace vistamat {

namespace detail {

struct EventQueue {
    std::mutex mutex;
    std::deque<StreamEvent> events;
    // Senders that hold this queue; a moved-from one is not counted.
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> wake;
};

}  // namespace detail

EventSender::EventSender(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
}

EventSender::EventSender(const EventSender& other) : EventSender(other.queue_) { gate_ = other.gate_; }

EventSender& EventSender::operator=(const EventSender& other) {
    // The temporary adds one to the count, and the move assignment then releases the queue held
    // before.
    if (this != &other) *this = EventSender(other);
    return *this;
}

// The count stays as it is: the source is left without a queue, so its release() does nothing.
EventSender::EventSender(EventSender&& other) noexcept
    : queue_(std::move(other.queue_)), gate_(std::move(other.gate_)) {}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
    if (this != &other) {
        release();
        queue_ = std::move(other.queue_);
        gate_ = std::move(other.gate_);
    }
    return *this;
}

EventSender EventSender::gated(std::function<bool()> open) const {
    EventSender copy(*this);
    // Replaces an earlier gate instead of adding to it; copies of the result share this one.
    copy.gate_ = std::make_shared<const std::function<bool()>>(std::move(open));
    return copy;
}

EventSender::~EventSender() { release(); }

void EventSender::release() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        // Nothing is woken here, so the receiver learns of the last sender's end at its next
        // try_receive().
        --queue_->senders;
    }
    // Only now: the last reference frees the queue and its mutex with it.
    queue_.reset();
}

void EventSender::send(StreamEvent event) const {
    if (!queue_) return;
    if (gate_ && !(*gate_)()) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->receiver_alive) return;
        queue_->events.push_back(std::move(event));
        // Copied under the lock, because set_wake() or the receiver's destructor may change it
        // meanwhile.
        wake = queue_->wake;
    }
    // Outside the lock: the wake-up may take the toolkit's own locks.
    if (wake) wake();
}

EventReceiver::~EventReceiver() {
    // A moved-from receiver has no queue left to close.
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_alive = false;
    queue_->events.clear();
    queue_->wake = nullptr;
}

EventReceiver::Received EventReceiver::try_receive() {
    std::lock_guard lock(queue_->mutex);
    if (queue_->events.empty()) {
        return {queue_->senders == 0 ? Status::Closed : Status::Empty, {}};
    }
    Received received{Status::Event, std::move(queue_->events.front())};
    queue_->events.pop_front();
    return received;
}

void EventReceiver::set_wake(std::function<void()> wake) {
    std::lock_guard lock(queue_->mutex);
    queue_->wake = std::move(wake);
}

std::pair<EventSender, EventReceiver> make_event_channel() {
    auto queue = std::make_shared<detail::EventQueue>();
    return {EventSender(queue), EventReceiver(queue)};
}

}  // namespace vistamat

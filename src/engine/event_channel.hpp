#pragma once

// Carries items from any thread to one receiver (the GUI thread, which
// polls between frames). Sends never wait and never fail; once the
// receiving end is gone they are dropped. The channel knows nothing of what
// it carries.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace vistamat {

namespace detail {

template <class T>
struct ChannelQueue {
    std::mutex mutex;
    std::deque<T> items;
    bool receiver_alive = true;
    std::function<void()> wake;
    // Expires once every sending end is gone, adapted ones included.
    std::weak_ptr<void> senders;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    // Sends nothing; for members filled in later.
    Sender() = default;

    void send(T item) const {
        if (!push_) return;
        if (gate_ && !(*gate_)()) return;
        (*push_)(std::move(item));
    }

    // A copy whose sends are dropped whenever `open` says no (or this
    // sender's own gate does). `open` is called on the sender's thread at
    // each send.
    Sender gated(std::function<bool()> open) const {
        Sender copy(*this);
        copy.gate_ = std::make_shared<const std::function<bool()>>(
            [earlier = gate_, open = std::move(open)] { return (!earlier || (*earlier)()) && open(); });
        return copy;
    }

    // A sender of a narrower kind of item, each turned into a T by
    // `convert` and sent here: a lower layer sends its own items into a
    // channel whose item type it cannot name.
    template <class U, class Convert>
    Sender<U> adapted(Convert convert) const {
        return Sender<U>(token_, std::make_shared<const std::function<void(U)>>(
                                     [self = *this, convert = std::move(convert)](U item) {
                                         self.send(convert(std::move(item)));
                                     }));
    }

private:
    template <class>
    friend class Sender;
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    Sender(std::shared_ptr<void> token, std::shared_ptr<const std::function<void(T)>> push)
        : token_(std::move(token)), push_(std::move(push)) {}

    // Keeps the channel open for the receiver while any copy lives.
    std::shared_ptr<void> token_;
    std::shared_ptr<const std::function<void(T)>> push_;
    std::shared_ptr<const std::function<bool()>> gate_;
};

template <class T>
class Receiver {
public:
    enum class Status { Item, Empty, Closed };
    struct Received {
        Status status;
        T item;  // meaningful only with Status::Item
    };

    explicit Receiver(std::shared_ptr<detail::ChannelQueue<T>> queue) : queue_(std::move(queue)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_alive = false;
        queue_->items.clear();
        queue_->wake = nullptr;
    }

    // Never waits. Closed only once every sending end is gone and the
    // queue is drained.
    Received try_receive() {
        std::lock_guard lock(queue_->mutex);
        if (queue_->items.empty()) return {queue_->senders.expired() ? Status::Closed : Status::Empty, T{}};
        Received received{Status::Item, std::move(queue_->items.front())};
        queue_->items.pop_front();
        return received;
    }

    // Called after each send, from the sender's thread, so that a waiting
    // GUI loop wakes at once. It must be cheap and thread-safe.
    void set_wake(std::function<void()> wake) {
        std::lock_guard lock(queue_->mutex);
        queue_->wake = std::move(wake);
    }

private:
    std::shared_ptr<detail::ChannelQueue<T>> queue_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto queue = std::make_shared<detail::ChannelQueue<T>>();
    std::shared_ptr<void> token = std::make_shared<char>(0);
    queue->senders = token;
    auto push = std::make_shared<const std::function<void(T)>>([queue](T item) {
        std::function<void()> wake;
        {
            std::lock_guard lock(queue->mutex);
            if (!queue->receiver_alive) return;
            queue->items.push_back(std::move(item));
            wake = queue->wake;
        }
        // Outside the lock: the wake-up may take the toolkit's own locks.
        if (wake) wake();
    });
    return {Sender<T>(std::move(token), std::move(push)), Receiver<T>(std::move(queue))};
}

}  // namespace vistamat

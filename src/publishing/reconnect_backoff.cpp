/*
 * Keeps the next wait computed one step ahead: failed() hands out the stored delay, then doubles
 * it, while published() resets it and earns the connection one failure without delay.
 */
#include "publishing/reconnect_backoff.hpp"

#include <algorithm>

#include "ftp/limits.hpp"

namespace vistamat {

ReconnectBackoff::ReconnectBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
    : first_(first), longest_(std::max(first, longest)), next_(first) {}

void ReconnectBackoff::published() {
    published_here_ = true;
    next_ = first_;
}

ReconnectBackoff::Wait ReconnectBackoff::failed() {
    Wait wait;
    if (published_here_) {
        published_here_ = false;
    } else {
        wait.delay = next_;
        // Testing against half the ceiling stops the doubling from overshooting: with 15 s and 5
        // min, 120 s becomes 240 s, then 300 s.
        next_ = next_ >= longest_ / 2 ? longest_ : next_ * 2;
    }
    wait.announce = wait.delay > first_ && wait.delay != last_;
    last_ = wait.delay;
    return wait;
}

std::string describe_wait(std::chrono::milliseconds delay) {
    using namespace std::chrono_literals;
    if (delay >= 2min && delay % 1min == 0ms) return std::to_string(delay / 1min) + " min";
    return ftp::describe(delay);
}

}  // namespace vistamat

#pragma once

// How long a stream waits before it connects again. A server that takes
// the login but no picture (a full disk, a folder it will not write, a
// passive port behind a firewall) would otherwise be dialled every few
// seconds for ever: each failure in a row doubles the wait, up to a
// ceiling, and a picture that goes out starts again from the first wait.
// A connection that had published and then fails is taken up again at
// once: it worked a moment ago. No I/O here; the stream waits.

#include <chrono>
#include <string>

namespace vistamat {

class ReconnectBackoff {
public:
    // `longest` shorter than `first` counts as `first`.
    ReconnectBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    // A connection attempt begins: nothing is published on it yet.
    void connecting() { published_here_ = false; }
    // A picture went out on the current connection.
    void published();

    struct Wait {
        std::chrono::milliseconds delay{0};
        // Longer than the first wait and not the same as the last one: worth
        // a line in the log, which then says each new wait once.
        bool announce = false;
        bool operator==(const Wait&) const = default;
    };
    // The connection attempt failed, or the connection failed while it
    // published. Nothing to wait when a picture went out on it.
    Wait failed();

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_;
    std::chrono::milliseconds last_{0};
    bool published_here_ = false;
};

// "30 s", "4 min", "250 ms": a wait in the operator's words.
std::string describe_wait(std::chrono::milliseconds delay);

}  // namespace vistamat

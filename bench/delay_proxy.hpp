#pragma once

// A TCP relay on 127.0.0.1 that holds every chunk for a fixed delay in each
// direction, standing in for an internet path: on bare loopback a round trip
// costs nothing, which hides what each extra exchange and any Nagle stall
// would cost a station.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace vistamat::bench {

class DelayProxy {
public:
    DelayProxy(std::uint16_t upstream_port, std::chrono::milliseconds delay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void accept_loop();

    std::uint16_t upstream_port_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace vistamat::bench

/*
 * Listens on a loopback port and pairs each accepted client with its own connection to the
 * upstream port, passing bytes both ways after a fixed delay. The constructor opens the listener
 * and starts the accept thread, which gives each connection a thread for one direction and a
 * helper for the other. Within a direction, a reader stamps chunks with a release time and a
 * writer sends them when due. The destructor stops accepting, then waits for open relays to end.
 */
#include "delay_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <string>

namespace vistamat::bench {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

void no_delay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Moves bytes from `from` to `to`, each chunk released `delay` after it was
// read, in order. Ends both ways when either side closes.
void relay(int from, int to, std::chrono::milliseconds delay) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool closed = false;

    std::thread writer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closed || !queue.empty(); });
            // Reached with an empty queue only once the input has closed, so bytes read before the
            // close still go out.
            if (queue.empty()) break;
            const auto due = queue.front().first;
            if (Clock::now() < due) {
                // A new chunk or the close also wakes this wait, hence the fresh look at the time.
                changed.wait_until(lock, due);
                continue;
            }
            std::string chunk = std::move(queue.front().second);
            queue.pop_front();
            // Unlocked while sending, since a slow receiver would otherwise keep the reader from
            // stamping new chunks on time.
            lock.unlock();
            std::string_view rest = chunk;
            while (!rest.empty()) {
                const ssize_t n = ::send(to, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            lock.lock();
        }
        ::shutdown(to, SHUT_WR);
    });

    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        std::lock_guard lock(mutex);
        if (n <= 0) {
            closed = true;
            changed.notify_all();
            break;
        }
        // Delays overlap rather than add up: with 20 ms, chunks read at 0 and 5 ms fall due at 20
        // and 25.
        queue.emplace_back(Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(n)));
        changed.notify_all();
    }
    // The writer uses this function's locals by reference, so it must end first.
    writer.join();
}

}  // namespace

DelayProxy::DelayProxy(std::uint16_t upstream_port, std::chrono::milliseconds delay)
    : upstream_port_(upstream_port), delay_(delay) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose a free port, which getsockname then reads back.
    auto address = loopback(0);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("delay proxy cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::lock_guard lock(mutex_);
    for (auto& thread : relays_) thread.join();
}

void DelayProxy::accept_loop() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = loopback(upstream_port_);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        no_delay(client);
        no_delay(server);
        std::lock_guard lock(mutex_);
        relays_.emplace_back([client, server, delay = delay_] {
            // Both directions finish before the sockets close, so neither uses a descriptor
            // already closed.
            std::thread back([&] { relay(server, client, delay); });
            relay(client, server, delay);
            back.join();
            ::close(client);
            ::close(server);
        });
    }
}

}  // namespace vistamat::bench

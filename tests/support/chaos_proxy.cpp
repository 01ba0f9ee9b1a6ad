#include "support/chaos_proxy.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/sockets.hpp"

namespace vistamat::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in address_of(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("chaos proxy: not an IPv4 address: " + host);
    }
    return address;
}

int listen_on(std::uint16_t port) {
    const int fd = sockets::open_stream(AF_INET);
    if (fd < 0) return -1;
    // Connections accepted earlier still hold the port when a listener
    // that was shut down listens again.
    const int one = 1;
    sockets::set_option(fd, SOL_SOCKET, SO_REUSEADDR, one);
    const auto address = address_of("127.0.0.1", port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        sockets::close(fd);
        return -1;
    }
    return fd;
}

// A listener that refuses connections as a port nobody listens on does,
// with whatever waited in its accept queue reset. Linux does that for a
// listening socket that is shut down, and lets it listen again later on
// the same port; Winsock shuts down connected sockets only, so there the
// listener is closed, and made again by resume().
void refuse(int& listener) {
#ifdef _WIN32
    sockets::close(listener);
    listener = -1;
#else
    ::shutdown(listener, SHUT_RD);
#endif
}

void resume(int& listener, [[maybe_unused]] std::uint16_t port, const char* when) {
#ifdef _WIN32
    if (listener < 0) listener = listen_on(port);
    if (listener < 0) {
        throw std::runtime_error(std::string("chaos proxy: cannot listen again") + when + ": Winsock error " +
                                 std::to_string(::WSAGetLastError()));
    }
#else
    if (::listen(listener, 64) != 0) {
        throw std::runtime_error(std::string("chaos proxy: cannot listen again") + when + ": " + std::strerror(errno));
    }
#endif
}

// Closing with a zero linger sends RST instead of FIN: the peer sees the
// connection broken, never a clean end of data it could take for a whole
// file.
void reset(int fd) {
    if (fd < 0) return;
    const linger abort{1, 0};
    sockets::set_option(fd, SOL_SOCKET, SO_LINGER, abort);
    sockets::close(fd);
}

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const long n = sockets::send(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ChaosProxy::ChaosProxy(ChaosSettings settings, std::size_t passive_ports)
    : settings_(settings), passive_count_(passive_ports), random_(settings.seed) {
    // One block: the control port, then the passive ports. Below the
    // kernel's ephemeral range, so outgoing connections never hold one.
    // Every port is bound by number, which lets a listener that was shut
    // down for a burst of refusals listen again on the same port.
    const std::size_t count = passive_ports + 1;
    std::random_device entropy;
    std::uniform_int_distribution<int> base_of(20000, 32000 - static_cast<int>(count));
    std::uint16_t first = 0;
    for (int attempt = 0; attempt < 100 && listeners_.size() < count; ++attempt) {
        for (const int fd : listeners_) sockets::close(fd);
        listeners_.clear();
        first = static_cast<std::uint16_t>(base_of(entropy));
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = listen_on(static_cast<std::uint16_t>(first + i));
            if (fd < 0) break;
            listeners_.push_back(fd);
        }
    }
    if (listeners_.size() < count) {
        for (const int fd : listeners_) sockets::close(fd);
        throw std::runtime_error("chaos proxy: no free block of ports");
    }
    control_port_ = first;
    passive_first_ = static_cast<std::uint16_t>(first + 1);
}

ChaosProxy::~ChaosProxy() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard lock(relays_mutex_);
        for (auto& relay : relays_) relay.thread.join();
    }
    for (const int fd : listeners_) {
        if (fd >= 0) sockets::close(fd);
    }
}

void ChaosProxy::start(const std::string& upstream_host, std::uint16_t upstream_port) {
    address_of(upstream_host, upstream_port);  // throws early on a bad host
    upstream_host_ = upstream_host;
    upstream_port_ = upstream_port;
    started_ = Clock::now();
    acceptor_ = std::thread([this] { accept_loop(); });
}

ChaosCounts ChaosProxy::counts() const {
    return {connections_, dropped_, bursts_, delayed_, stalled_, data_refusals_};
}

bool ChaosProxy::refusing_data() const {
    const auto period = settings_.data_refusal_period;
    if (calm_ || settings_.data_refusal_length.count() <= 0 || period.count() <= 0) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_) - period / 2;
    return elapsed >= period && elapsed % period < settings_.data_refusal_length;
}

void ChaosProxy::stall(int client, int server) {
    ++stalled_;
    std::vector<char> sink(4096);
    while (!stopping_ && !calm_) {
        pollfd fd = sockets::watch(client, POLLIN);
        if (sockets::poll(&fd, 1, 50) <= 0) continue;
        // What the client still sends is swallowed; its close ends the stall.
        if (sockets::receive(client, sink.data(), sink.size()) <= 0) break;
    }
    reset(client);
    reset(server);
}

bool ChaosProxy::in_burst() const {
    if (calm_ || settings_.burst_length.count() <= 0 || settings_.burst_period.count() <= 0) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
    // The first burst comes one period in, once the streams are going.
    return elapsed >= settings_.burst_period && elapsed % settings_.burst_period < settings_.burst_length;
}

ChaosProxy::Plan ChaosProxy::plan_for(bool control) {
    Plan plan;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const std::size_t limit = control ? settings_.control_drop_limit : settings_.data_drop_limit;
    std::uniform_int_distribution<std::size_t> byte_below(0, limit > 0 ? limit - 1 : 0);
    if (chance(random_) < settings_.drop_chance) {
        plan.drop_at = byte_below(random_);
    } else if (control && chance(random_) < settings_.stall_chance) {
        plan.stall_at = byte_below(random_);
    }
    plan.delays = control;
    return plan;
}

void ChaosProxy::accept_loop() {
    std::vector<pollfd> listening;
    bool refusing = false;
    bool data_refused = false;

    while (!stopping_) {
        reap_relays();
        if (!refusing && refusing_data() != data_refused) {
            data_refused = !data_refused;
            if (data_refused) ++data_refusals_;
            for (std::size_t i = 1; i < listeners_.size(); ++i) {
                if (data_refused) {
                    refuse(listeners_[i]);
                } else {
                    resume(listeners_[i], static_cast<std::uint16_t>(control_port_ + i), "");
                }
            }
        }
        // A burst shuts the listeners down, so that connection attempts are
        // refused by the kernel as by a server that is not there, and
        // whatever waited in the accept queue is reset.
        if (in_burst() != refusing) {
            refusing = !refusing;
            if (refusing) ++bursts_;
            for (std::size_t i = 0; i < listeners_.size(); ++i) {
                if (i > 0 && data_refused) continue;  // those stay as the data spell has them
                if (refusing) {
                    refuse(listeners_[i]);
                } else {
                    resume(listeners_[i], static_cast<std::uint16_t>(control_port_ + i), " after a burst");
                }
            }
        }
        if (refusing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Made afresh: a listener that resumed may be a new socket.
        listening.clear();
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            listening.push_back(sockets::watch(i > 0 && data_refused ? -1 : listeners_[i], POLLIN));
        }
        if (sockets::poll(listening.data(), listening.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < listening.size(); ++i) {
            if ((listening[i].revents & POLLIN) == 0) continue;
            if (i > 0 && data_refused) continue;
            const int client = sockets::accept_from(listeners_[i]);
            if (client < 0) continue;
            ++connections_;
            const bool control = i == 0;
            const std::uint16_t upstream = control ? upstream_port_ : static_cast<std::uint16_t>(passive_first_ + i - 1);
            const Plan plan = plan_for(control);
            const std::uint32_t delay_seed = random_();
            std::lock_guard lock(relays_mutex_);
            auto& slot = relays_.emplace_back();
            slot.thread = std::thread([this, client, upstream, plan, delay_seed, &slot] {
                relay(client, upstream, plan, delay_seed);
                slot.done = true;
            });
        }
    }
}

void ChaosProxy::reap_relays() {
    std::lock_guard lock(relays_mutex_);
    for (auto it = relays_.begin(); it != relays_.end();) {
        if (it->done) {
            it->thread.join();
            it = relays_.erase(it);
        } else {
            ++it;
        }
    }
}

// One thread per connection moves bytes both ways; a half-close is passed
// on as a half-close, a reset as a reset.
void ChaosProxy::relay(int client, std::uint16_t upstream_port, Plan plan, std::uint32_t delay_seed) {
    int server = sockets::open_stream(AF_INET);
    const auto address = address_of(upstream_host_, upstream_port);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        reset(client);
        if (server >= 0) sockets::close(server);
        return;
    }
    const int one = 1;
    sockets::set_option(client, IPPROTO_TCP, TCP_NODELAY, one);
    sockets::set_option(server, IPPROTO_TCP, TCP_NODELAY, one);

    std::mt19937 random(delay_seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<long> delay_of(1, std::max<long>(1, settings_.max_delay.count()));
    std::size_t relayed = 0;
    bool open[2] = {true, true};  // client → server, server → client
    const int from[2] = {client, server};
    const int to[2] = {server, client};
    std::vector<char> buffer(65536);
    bool broken = false;

    while (!stopping_ && (open[0] || open[1]) && !broken) {
        pollfd fds[2] = {sockets::watch(open[0] ? client : -1, POLLIN), sockets::watch(open[1] ? server : -1, POLLIN)};
        if (sockets::poll(fds, 2, 50) <= 0) continue;
        for (int side = 0; side < 2 && !broken; ++side) {
            if (fds[side].revents == 0) continue;
            long n = sockets::receive(from[side], buffer.data(), buffer.size());
            if (n < 0) {
                broken = true;  // reset by that peer: reset the other one too
                break;
            }
            if (n == 0) {
                ::shutdown(to[side], sockets::SHUT_WRITE);
                open[side] = false;
                continue;
            }
            std::size_t size = static_cast<std::size_t>(n);
            const bool drop = !calm_ && relayed + size > plan.drop_at;
            if (drop) size = plan.drop_at - relayed;
            const bool stalls = !calm_ && relayed + size > plan.stall_at;
            if (stalls) size = plan.stall_at - relayed;
            if (side == 1 && plan.delays && !calm_ && chance(random) < settings_.delay_chance) {
                ++delayed_;
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_of(random)));
            }
            if (!send_all(to[side], buffer.data(), size)) broken = true;
            relayed += size;
            if (drop) {
                ++dropped_;
                broken = true;
            }
            if (stalls && !broken) return stall(client, server);
        }
    }
    if (broken || stopping_) {
        reset(client);
        reset(server);
        return;
    }
    sockets::close(client);
    sockets::close(server);
}

}  // namespace vistamat::test

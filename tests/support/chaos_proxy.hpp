#pragma once

// A TCP relay on 127.0.0.1 in front of an FTP server that listens on another
// loopback address, which breaks connections the way a bad internet path
// does: it resets both ends at a random byte, holds replies back, goes
// silent in the middle of a control connection, turns every connection
// away during short bursts, and the data ports alone for longer spells.
//
// Data connections pass through it too, without reading the control
// stream (which is encrypted under TLS): the proxy reserves a block of
// ports on 127.0.0.1, the server is told to use the same port numbers for
// passive mode on its own address, and clients, which connect to the port
// of the 227 reply at the control connection's peer, reach the proxy.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vistamat::test {

struct ChaosSettings {
    std::uint32_t seed = 1;
    // Chance that a connection is reset at a byte drawn uniformly below the
    // limit of its kind (both directions counted together).
    double drop_chance = 0.35;
    std::size_t control_drop_limit = 12000;
    std::size_t data_drop_limit = 60000;
    // Chance that a chunk from the server on a control connection (a reply)
    // is held back, and for how long at most.
    double delay_chance = 0.05;
    std::chrono::milliseconds max_delay{100};
    // Every `burst_period`, connections are refused for `burst_length`.
    std::chrono::milliseconds burst_period{4000};
    std::chrono::milliseconds burst_length{600};
    // Chance that a control connection goes silent at a random byte below
    // its drop limit: nothing more is relayed either way and nothing is
    // closed, as a server that hangs; only the client can end it.
    double stall_chance = 0.0;
    // Every `data_refusal_period`, the data ports alone refuse connections
    // for `data_refusal_length`, half a period out of step with the bursts.
    std::chrono::milliseconds data_refusal_period{0};
    std::chrono::milliseconds data_refusal_length{0};
};

struct ChaosCounts {
    std::uint64_t connections = 0;
    std::uint64_t dropped = 0;
    std::uint64_t bursts = 0;
    std::uint64_t delayed = 0;
    std::uint64_t stalled = 0;
    std::uint64_t data_refusals = 0;
};

class ChaosProxy {
public:
    // Binds a block of consecutive ports, the control port and then
    // `passive_ports` for data; relays nothing until start(). Throws
    // std::runtime_error.
    ChaosProxy(ChaosSettings settings, std::size_t passive_ports = 16);
    ~ChaosProxy();
    ChaosProxy(const ChaosProxy&) = delete;
    ChaosProxy& operator=(const ChaosProxy&) = delete;

    std::uint16_t port() const { return control_port_; }
    std::uint16_t passive_first() const { return passive_first_; }
    std::uint16_t passive_last() const { return static_cast<std::uint16_t>(passive_first_ + passive_count_ - 1); }

    // Relays the control port to upstream_host:upstream_port and each
    // passive port to the same port of upstream_host.
    void start(const std::string& upstream_host, std::uint16_t upstream_port);
    // From now on every connection is relayed faithfully.
    void calm() { calm_ = true; }
    ChaosCounts counts() const;

private:
    struct Plan {
        std::size_t drop_at = SIZE_MAX;
        std::size_t stall_at = SIZE_MAX;
        bool delays = false;
    };
    struct Relay {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void reap_relays();
    bool in_burst() const;
    bool refusing_data() const;
    // Holds a stalled connection open until the client gives up.
    void stall(int client, int server);
    Plan plan_for(bool control);
    void relay(int client, std::uint16_t upstream_port, Plan plan, std::uint32_t delay_seed);

    ChaosSettings settings_;
    std::string upstream_host_;
    std::uint16_t upstream_port_ = 0;
    std::vector<int> listeners_;  // control first, then passive
    std::uint16_t control_port_ = 0;
    std::uint16_t passive_first_ = 0;
    std::size_t passive_count_ = 0;
    std::chrono::steady_clock::time_point started_;

    std::atomic<bool> stopping_{false};
    std::atomic<bool> calm_{false};
    std::atomic<std::uint64_t> connections_{0}, dropped_{0}, bursts_{0}, delayed_{0}, stalled_{0},
        data_refusals_{0};
    std::mt19937 random_;  // the acceptor's alone
    std::mutex relays_mutex_;
    std::list<Relay> relays_;
    std::thread acceptor_;
};

}  // namespace vistamat::test

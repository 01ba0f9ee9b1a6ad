#pragma once

// How long the client waits on a server before it gives up, and how it
// probes a control connection that sits idle between pictures. Every number
// the client uses lives here; tests shorten them.

#include <chrono>
#include <string>

namespace vistamat::ftp {

struct Limits {
    // Connecting: the name lookup, the TCP connects (to every address the
    // name has, all of them together), the control connection's TLS
    // handshake, the greeting.
    std::chrono::milliseconds connect = std::chrono::seconds(60);
    // Each reply to a command, and sending the command.
    std::chrono::milliseconds reply = std::chrono::seconds(60);
    // A data connection that makes no progress: its connect, each write,
    // its TLS handshake and shutdown.
    std::chrono::milliseconds transfer = std::chrono::seconds(60);

    // TCP keep-alive on the control connection: a peer that vanished
    // without a word is noticed after idle + interval * probes.
    std::chrono::seconds keep_alive_idle = std::chrono::seconds(60);
    std::chrono::seconds keep_alive_interval = std::chrono::seconds(15);
    int keep_alive_probes = 4;
};

// "60 s", or "250 ms" for a limit that is not a whole number of seconds.
inline std::string describe(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace vistamat::ftp

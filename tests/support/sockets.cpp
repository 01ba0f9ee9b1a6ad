/*
 * Puts one set of calls over Winsock and BSD sockets, with a socket held as an int and -1 for
 * none. The Windows half converts to SOCKET and back at each call. Making a socket starts Winsock
 * first; the calls that take an existing socket rely on that having happened. Entries made by
 * watch() are what poll() expects, as both use the same mark for one to leave out.
 */
#include "support/sockets.hpp"

#include <mutex>
#include <vector>

namespace vistamat::test::sockets {

#ifdef _WIN32

void start() {
    static std::once_flag started;
    // Never cleaned up: sockets may live until the process ends.
    std::call_once(started, [] {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

int open_stream(int family) {
    start();
    // Winsock handles are not inherited unless asked for.
    const SOCKET made = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    // Compared as a SOCKET before it is narrowed, so callers can test for -1 on both systems.
    return made == INVALID_SOCKET ? -1 : static_cast<int>(made);
}

int accept_from(int listener) {
    const SOCKET accepted = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return accepted == INVALID_SOCKET ? -1 : static_cast<int>(accepted);
}

void close(int socket) { ::closesocket(static_cast<SOCKET>(socket)); }

long send(int socket, const char* data, std::size_t size) {
    return ::send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
}

long receive(int socket, char* buffer, std::size_t size) {
    return ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

pollfd watch(int socket, short events) {
    pollfd entry{};
    // INVALID_SOCKET is the mark by which poll() below skips the entry.
    entry.fd = socket < 0 ? INVALID_SOCKET : static_cast<SOCKET>(socket);
    entry.events = events;
    return entry;
}

int poll(pollfd* entries, std::size_t count, int timeout_ms) {
    // Left-out entries are left out of the list WSAPoll gets, which
    // refuses a list with nothing to watch.
    std::vector<pollfd> watched;
    // The original index of each watched entry: sockets {5, none, 7} give watched {5, 7} and at
    // {0, 2}, so the second result goes back to entries[2].
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < count; ++i) {
        // Cleared for skipped entries too, so that no events of an earlier round remain.
        entries[i].revents = 0;
        if (entries[i].fd == INVALID_SOCKET) continue;
        watched.push_back(entries[i]);
        at.push_back(i);
    }
    if (watched.empty()) {
        ::Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        return 0;
    }
    const int ready = ::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), timeout_ms);
    for (std::size_t i = 0; i < watched.size(); ++i) entries[at[i]].revents = watched[i].revents;
    return ready;
}

#else

void start() {}

// The flag is set by the call itself, which leaves no moment in which another thread's fork could
// inherit the socket.
int open_stream(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// On Linux an accepted socket does not take the flag over from its listener, so it is asked for
// again.
int accept_from(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

void close(int socket) { ::close(socket); }

long send(int socket, const char* data, std::size_t size) { return ::send(socket, data, size, MSG_NOSIGNAL); }

long receive(int socket, char* buffer, std::size_t size) { return ::recv(socket, buffer, size, 0); }

// Linux's poll() ignores a negative descriptor by itself, so -1 needs no translation.
pollfd watch(int socket, short events) { return pollfd{socket, events, 0}; }

int poll(pollfd* entries, std::size_t count, int timeout_ms) {
    return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
}

#endif

// The family tells which structure the storage holds. Ports are in network order: 8080 is stored
// as the bytes 1F 90, which ntohs turns back into 8080 on any machine.
std::uint16_t port_of(const sockaddr_storage& address) {
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(raw)->sin6_port
                                               : reinterpret_cast<const sockaddr_in*>(raw)->sin_port);
}

}  // namespace vistamat::test::sockets

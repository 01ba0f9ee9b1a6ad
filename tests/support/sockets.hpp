#pragma once

// The few socket calls the test support makes, the same on Linux and on
// Windows: BSD sockets there, Winsock here, whose handles are not file
// descriptors, which takes no MSG_NOSIGNAL and which must be started
// before its first call. A socket is held as an int on both: Winsock's
// handles fit, and OpenSSL's SSL_set_fd takes an int too.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vistamat::test::sockets {

#ifdef _WIN32
using Length = int;
inline constexpr int SHUT_READ = SD_RECEIVE;
inline constexpr int SHUT_WRITE = SD_SEND;
inline constexpr int SHUT_BOTH = SD_BOTH;
#else
using Length = socklen_t;
inline constexpr int SHUT_READ = SHUT_RD;
inline constexpr int SHUT_WRITE = SHUT_WR;
inline constexpr int SHUT_BOTH = SHUT_RDWR;
#endif

// Starts Winsock once for the process; nothing to do on Linux. The calls
// below make sure of it themselves.
void start();

// A TCP socket that no child process inherits; -1 when none can be made.
int open_stream(int family);
// The next connection on `listener`, not inherited either; -1 on failure.
int accept_from(int listener);
void close(int socket);

// Never raises SIGPIPE: a peer that went away is an error return.
long send(int socket, const char* data, std::size_t size);
// As recv: 0 at the peer's orderly end, negative on failure.
long receive(int socket, char* buffer, std::size_t size);

// An entry of a poll() list; -1 is left out of the wait.
pollfd watch(int socket, short events);
// poll() and WSAPoll(): the number of ready entries, 0 on timeout.
int poll(pollfd* entries, std::size_t count, int timeout_ms);

// Sets an option that takes a plain value, such as an int or a linger.
template <class Value>
int set_option(int socket, int level, int name, const Value& value) {
#ifdef _WIN32
    return ::setsockopt(static_cast<SOCKET>(socket), level, name, reinterpret_cast<const char*>(&value),
                        static_cast<Length>(sizeof value));
#else
    return ::setsockopt(socket, level, name, &value, sizeof value);
#endif
}

// Port number of a bound socket's address, either family.
std::uint16_t port_of(const sockaddr_storage& address);

}  // namespace vistamat::test::sockets

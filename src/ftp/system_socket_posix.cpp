/*
 * Turns on keep-alive through socket options and loads OpenSSL's default roots; errors are not
 * reported to the caller.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "ftp/system_socket.hpp"

namespace vistamat::ftp {

namespace {

void set_tcp_option(asio::ip::tcp::socket& socket, int name, int value) {
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, name, &value, sizeof value);
}

}  // namespace

void set_keep_alive(asio::ip::tcp::socket& socket, std::chrono::seconds idle, std::chrono::seconds interval,
                    int probes) {
    asio::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // Both times go to the kernel in whole seconds: with idle 60, interval 10 and 3 probes, a
    // silent peer is given up after about 90 seconds.
    set_tcp_option(socket, TCP_KEEPIDLE, static_cast<int>(idle.count()));
    set_tcp_option(socket, TCP_KEEPINTVL, static_cast<int>(interval.count()));
    set_tcp_option(socket, TCP_KEEPCNT, probes);
}

void load_system_roots(asio::ssl::context& context) {
    asio::error_code ignored;
    context.set_default_verify_paths(ignored);
}

}  // namespace vistamat::ftp

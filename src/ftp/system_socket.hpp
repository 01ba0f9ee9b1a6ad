#pragma once

// What the FTP client asks of the system beyond Asio: keep-alive timings on
// a socket, and the roots a server's certificate is checked against.

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <chrono>

namespace vistamat::ftp {

// TCP keep-alive with these timings, as far as the system lets a program
// set them (Linux: each of the three; Windows: idle and interval, the count
// being the system's own). Best effort: a socket without them still works.
void set_keep_alive(asio::ip::tcp::socket& socket, std::chrono::seconds idle, std::chrono::seconds interval,
                    int probes);

// Loads the roots the system trusts into `context`: OpenSSL's default
// paths (which honour SSL_CERT_FILE and SSL_CERT_DIR), and on Windows also
// the certificates of the system's ROOT store, as Windows' own programs
// trust them. Without any root every verification fails, which is the
// safe outcome.
void load_system_roots(asio::ssl::context& context);

}  // namespace vistamat::ftp

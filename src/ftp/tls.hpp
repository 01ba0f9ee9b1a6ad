#pragma once

// TLS settings shared by the control and data connections of one client.

#include <openssl/ssl.h>

#include <asio/ssl/context.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat::ftp {

// Holds the control connection's latest TLS session so that each data
// connection can resume it: servers that insist on session reuse refuse a
// data connection that starts a session of its own. Under TLS 1.3 the
// session arrives after the handshake, while later replies are read.
class SessionKeeper {
public:
    SessionKeeper() = default;
    SessionKeeper(const SessionKeeper&) = delete;
    SessionKeeper& operator=(const SessionKeeper&) = delete;
    ~SessionKeeper();

    // Only sessions of this connection are kept; the data connections'
    // own sessions never replace it.
    void watch(SSL* control);

    SSL_SESSION* session() const { return session_; }

    // For SSL_CTX_sess_set_new_cb.
    static int on_new_session(SSL* ssl, SSL_SESSION* session);

private:
    SSL_SESSION* session_ = nullptr;
};

// A fresh client context: the system's trusted roots, peer verification,
// TLS 1.2 at least, and new sessions reported to the SessionKeeper.
asio::ssl::context make_client_context();

// SNI and the match of the certificate against `server_name` (a host name,
// or an IP address which is matched but, as TLS requires, not sent as SNI).
Result<void> prepare_client(SSL* ssl, const std::string& server_name);

}  // namespace vistamat::ftp

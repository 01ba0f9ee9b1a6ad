#pragma once

// TLS settings shared by the control and data connections of one client.

#include <openssl/ssl.h>

#include <asio/ssl/context.hpp>
#include <string>
#include <utility>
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

// Who the client expects at the other end of a TLS connection. Without a
// pinned key: a certificate that chains to the system's trusted roots and
// names `name`. With one ("AB:CD:…", the SHA-256 of a public key, as
// key_fingerprint gives it): a certificate holding exactly that key, whoever
// signed it, whatever name and dates it carries, as ssh trusts a host key.
struct TlsPeer {
    TlsPeer(std::string name_, std::string pinned_key_ = {})
        : name(std::move(name_)), pinned_key(std::move(pinned_key_)) {}
    TlsPeer(const char* name_) : TlsPeer(std::string(name_)) {}
    std::string name;
    std::string pinned_key;
};

// A fresh client context: TLS 1.2 at least, peer verification as
// `pinned_key` says (see TlsPeer; empty for the system's roots), every
// certificate received given to the PeerCertificate watching its
// connection, and new sessions reported to the SessionKeeper. The context
// refers to `pinned_key`, which must outlive it.
asio::ssl::context make_client_context(const std::string& pinned_key);

// SNI and the match of the certificate against `server_name` (a host name,
// or an IP address which is matched but, as TLS requires, not sent as SNI).
Result<void> prepare_client(SSL* ssl, const std::string& server_name);

}  // namespace vistamat::ftp

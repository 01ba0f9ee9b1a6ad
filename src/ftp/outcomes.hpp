#pragma once

// What the client's operations say when they fail: the cause and the
// operator's text, as plain functions over values. Shared by the files
// that implement ftp::Client.

#include <openssl/ssl.h>

#include <asio/error_code.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "ftp/certificate.hpp"
#include "ftp/failure.hpp"
#include "ftp/tls.hpp"
#include "ftp/limits.hpp"
#include "ftp/reply.hpp"

namespace vistamat::ftp::outcomes {

// Verbs that label waits and errors. The greeting answers no command.
constexpr std::string_view GREETING;
constexpr std::string_view AUTH = "AUTH";
constexpr std::string_view USER = "USER";
constexpr std::string_view PASS = "PASS";
constexpr std::string_view RNFR = "RNFR";
constexpr std::string_view RNTO = "RNTO";
constexpr std::string_view PASV = "PASV";
constexpr std::string_view EPSV = "EPSV";
constexpr std::string_view STOR = "STOR";
constexpr std::string_view NLST = "NLST";

// How much of what a server says is quoted.
inline constexpr std::size_t QUOTE_LIMIT = 200;

inline bool accepted(const Reply& reply, int code, int also = 0) {
    return reply.code == code || (also != 0 && reply.code == also);
}

// `text` fit for one log line: control characters (line ends among them)
// become spaces, bytes that are not UTF-8 become U+FFFD, and it is cut at
// `limit` characters, with "…" where it was cut.
std::string clean(std::string_view text, std::size_t limit = QUOTE_LIMIT);

// The reply as the server wrote it, cleaned, e.g. "530 Login incorrect.".
std::string quote(const Reply& reply);

// "connexion refusée", "fermée par le serveur": a system or TLS error in the
// operator's words, or the library's own text when there are none.
std::string describe(const asio::error_code& error);

// "60 s", in the operator's words.
inline std::string within(std::chrono::milliseconds limit) { return "en " + ftp::describe(limit); }

inline Failure failure(Cause cause, std::string message) { return Failure{cause, std::move(message), {}}; }

// A reply that refuses `verb` where nothing more specific applies.
Failure refused(std::string_view verb, const Reply& reply);

// A control connection that failed while sending or reading.
Failure lost(const asio::error_code& error);

// The caller gave up while the client waited on `what` ("la réponse à STOR").
Failure cancelled(std::string_view what);

// `failure` with `secret` (the password) masked as "***" where its message
// shows it as a word of its own, as a server echoing it would. A secret of
// fewer than 4 characters is left alone.
Failure without_secret(Failure failure, std::string_view secret);

// A TCP connect to `where` that failed (not one that timed out).
Failure connect_failure(std::string_view where, const asio::error_code& error);

// The control connection's handshake with `expected` failed with `error`:
// the certificate refused (and why), or some other TLS failure.
Failure handshake_failure(SSL* ssl, const PeerCertificate& peer, const TlsPeer& expected,
                          const asio::error_code& error);

}  // namespace vistamat::ftp::outcomes

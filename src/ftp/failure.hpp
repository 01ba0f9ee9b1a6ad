#pragma once

// Why an exchange with a server failed: a cause the program can act on, and
// a short French text for the operator that says what went wrong in their
// words, quoting the server where it spoke.

#include <optional>
#include <string>

#include "ftp/certificate.hpp"
#include "util/result.hpp"

namespace vistamat::ftp {

enum class Cause {
    NameNotFound,          // the host name does not resolve
    ConnectionRefused,     // nothing listens at that address and port
    Unreachable,           // no route, network down
    NoAnswer,              // the server let a time limit run out
    ConnectionLost,        // the control connection closed or broke
    Unexpected,            // a greeting or reply that is not FTP as expected
    TlsRefused,            // AUTH TLS answered with an error
    CertificateUntrusted,  // no trusted authority vouches for the certificate
    CertificateWrongName,  // the certificate is for another host
    CertificateChanged,    // the server's key is not the one pinned for it
    TlsFailed,             // any other handshake failure
    LoginRefused,          // USER or PASS refused
    DataPortUnreachable,   // the passive data connection could not be opened
    UploadRefused,         // STOR, or its completion, refused
    Refused,               // any other command refused
    Cancelled,             // the caller gave up
    BadArgument,           // a name or value that cannot be sent
};

struct Failure {
    Cause cause;
    std::string message;
    // The server's certificate, when the TLS handshake refused it.
    std::optional<CertificateInfo> certificate;
};

template <class T>
using Outcome = Result<T, Failure>;

}  // namespace vistamat::ftp

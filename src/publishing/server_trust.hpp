#pragma once

// The pins a stream or a connection test brings to a secure connection, and
// what it tells the window about the certificate it met.

#include <cstddef>
#include <filesystem>
#include <string>

#include "ftp/failure.hpp"
#include "ftp/tls.hpp"
#include "publishing/stream_event.hpp"
#include "util/result.hpp"

namespace vistamat {

// How to check the server at `address` ("host:port"), whose certificate
// should name `tls_name`: by the key pinned for it in `pin_file`, if there
// is one, else by the system's roots. Fails when the pin file exists but
// cannot be read; the caller then goes on with the roots, which can only
// refuse more.
Result<ftp::TlsPeer> expected_peer(const std::filesystem::path& pin_file, const std::string& address,
                                   std::string tls_name);

// Sends a ServerCertificate event when `outcome`, that of a connection
// whose TLS was checked as `peer` says, tells something of the certificate:
// refused, or accepted (any success after TLS).
void report_certificate(const EventSender& events, Slot slot, const std::string& address,
                        const ftp::TlsPeer& peer, const ftp::Outcome<void>& outcome);

}  // namespace vistamat

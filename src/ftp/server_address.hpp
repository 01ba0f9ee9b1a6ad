#pragma once

// The server as a person writes it in one field: a name or an IPv4 address,
// or an IPv6 address in brackets (a bare one cannot be told from a host
// followed by ":port"), each with or without ":port". A plain function over
// text, so every way of getting it wrong is testable without a network.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vistamat::ftp {

inline constexpr std::uint16_t FTP_PORT = 21;

struct ServerAddress {
    // What the resolver takes: "ftp.example.org", "192.0.2.1", "2001:db8::1".
    std::string host;
    std::uint16_t port = FTP_PORT;
    // What the server's certificate must name: the host without brackets
    // or zone, which TLS matches as an IP address when it is one.
    std::string tls_name;
    // "host:port" as typed, ":21" added when no port was: "[::1]:21". The
    // log shows it and the pins are keyed on it.
    std::string shown;
};

// The server `field` names, or why it names none, in the operator's words
// (to follow host_label): empty, a bare IPv6 address, a bracket left open,
// something after "]" other than ":port", a port empty, not a number, or
// outside 1 to 65535.
Result<ServerAddress> parse_server_address(std::string_view field);

// "Hôte « field »": how a refusal names what was typed.
std::string host_label(std::string_view field);

}  // namespace vistamat::ftp

/*
 * Splits what a person typed into the host to resolve, the port, the name the certificate must
 * carry and the text to show, by scanning the string alone, without any lookup.
 * parse_server_address hands a field that opens with "[" to bracketed and treats names and IPv4
 * addresses itself; both leave the digits to parse_port and pass its error on. The first problem
 * found ends the parse, and no state is kept between calls.
 */
#include "ftp/server_address.hpp"

#include <asio/ip/address_v6.hpp>

#include "ftp/outcomes.hpp"

namespace vistamat::ftp {

namespace {

constexpr unsigned LAST_PORT = 65535;
constexpr std::string_view IPV6_EXAMPLE = "[::1]:21";

Error refused(std::string reason) { return Error{std::move(reason)}; }

// An IPv6 address, with a zone ("fe80::1%eth0") or without.
bool is_ipv6(std::string_view text) {
    // The zone is cut off before Asio parses the address, so "fe80::1%eth0" is checked as
    // "fe80::1" and the zone itself is not checked.
    const std::string address(text.substr(0, text.find('%')));
    if (address.size() != text.size() && address.size() + 1 == text.size()) return false;  // "%" and no zone
    asio::error_code not_ipv6;
    asio::ip::make_address_v6(address, not_ipv6);
    return !not_ipv6;
}

Result<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return refused("port manquant après « : »");
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return refused("port « " + outcomes::clean(text, 20) + " » : il faut un nombre de 1 à 65535");
        }
        // Leading zeros may make it long; its value cannot grow past this.
        if (value <= LAST_PORT) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The loop stops adding digits once value passes 65535, so it peaks at 655359 and cannot wrap
    // round into the valid range, however long the input.
    if (value == 0 || value > LAST_PORT) {
        return refused("port " + outcomes::clean(text, 20) + " : il faut un nombre de 1 à 65535");
    }
    return static_cast<std::uint16_t>(value);
}

Result<ServerAddress> bracketed(std::string_view field) {
    const auto close = field.find(']');
    if (close == std::string_view::npos) {
        return refused("crochet fermant « ] » manquant, par exemple " + std::string(IPV6_EXAMPLE));
    }
    const std::string_view inside = field.substr(1, close - 1);
    const std::string_view after = field.substr(close + 1);
    if (inside.empty()) return refused("aucune adresse entre les crochets, par exemple " + std::string(IPV6_EXAMPLE));
    if (!is_ipv6(inside)) {
        return refused("« " + outcomes::clean(inside, 80) +
                       " » n'est pas une adresse IPv6 ; entre crochets, seule une adresse IPv6 est permise");
    }
    // host keeps the zone, tls_name drops it: "[fe80::1%eth0]" gives "fe80::1%eth0" and "fe80::1".
    ServerAddress server{std::string(inside), FTP_PORT, std::string(inside.substr(0, inside.find('%'))), {}};
    if (after.empty()) {
        server.shown = std::string(field) + ":" + std::to_string(FTP_PORT);
        return server;
    }
    if (after.front() != ':') {
        return refused("après « ] », seul « :port » peut suivre, par exemple " + std::string(IPV6_EXAMPLE));
    }
    auto port = parse_port(after.substr(1));
    if (!port) return Error{port.error()};
    server.port = port.value();
    server.shown = std::string(field);
    return server;
}

}  // namespace

Result<ServerAddress> parse_server_address(std::string_view field) {
    if (field.empty()) return refused("aucun serveur indiqué");
    // Brackets go first, since the colons inside them would trip the two-colon check below.
    if (field.front() == '[') return bracketed(field);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) {
        return ServerAddress{std::string(field), FTP_PORT, std::string(field),
                             std::string(field) + ":" + std::to_string(FTP_PORT)};
    }
    // With two colons, the split between host and port is ambiguous. A field that is itself an
    // IPv6 address comes back bracketed as the example: "fe80::1" suggests "[fe80::1]:21".
    if (field.find(':', colon + 1) != std::string_view::npos) {
        const std::string example = is_ipv6(field) ? "[" + std::string(field) + "]:21" : std::string(IPV6_EXAMPLE);
        return refused("une adresse IPv6 s'écrit entre crochets, par exemple " + example);
    }
    const std::string_view host = field.substr(0, colon);
    if (host.empty()) return refused("nom du serveur manquant avant « : »");
    auto port = parse_port(field.substr(colon + 1));
    if (!port) return Error{port.error()};
    return ServerAddress{std::string(host), port.value(), std::string(host), std::string(field)};
}

std::string host_label(std::string_view field) { return "Hôte « " + outcomes::clean(field, 80) + " »"; }

}  // namespace vistamat::ftp

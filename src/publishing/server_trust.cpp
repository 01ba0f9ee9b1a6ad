/*
 * Builds the peer check from the stored pins before a connection, and afterwards turns that same
 * peer and the connection's outcome into an event.
 */
#include "publishing/server_trust.hpp"

#include "config/server_pins.hpp"

namespace vistamat {

Result<ftp::TlsPeer> expected_peer(const std::filesystem::path& pin_file, const std::string& address,
                                   std::string tls_name) {
    if (pin_file.empty()) return ftp::TlsPeer(std::move(tls_name));
    auto pins = PinFile(pin_file).load();
    if (!pins) return Error{pins.error()};
    return ftp::TlsPeer(std::move(tls_name), pins.value().find(address).value_or(std::string()));
}

void report_certificate(const EventSender& events, Slot slot, const std::string& address,
                        const ftp::TlsPeer& peer, const ftp::Outcome<void>& outcome) {
    event::ServerCertificate news{slot, pin_server(address), std::nullopt, peer.pinned_key};
    if (!outcome) {
        // A failure that carries no certificate tells nothing about one, so no event goes out; on
        // success the event is sent with `refused` left unset.
        if (!outcome.failure().certificate) return;
        news.refused = outcome.failure().certificate;
    }
    events.send(std::move(news));
}

}  // namespace vistamat

// The application core's side of trusting servers by their key: what the
// streams and tests said of certificates, and the user's pin file, read at
// start and written in the background.

#include <asio/post.hpp>

#include "app/application.hpp"
#include "publishing/ftp_connection.hpp"
#include "util/printable.hpp"

namespace vistamat {

void Application::take_certificate(event::ServerCertificate news) {
    auto& known = certificates_[news.slot.index()];
    if (news.refused) {
        // What a server says of itself is shown in the window as it is
        // shown in the log: without control characters.
        auto& info = *news.refused;
        for (std::string* text : {&info.subject, &info.issuer}) *text = printable(*text);
        for (auto& name : info.names) name = printable(name);
        known = std::move(news);
    } else if (known && known->server == news.server) {
        known.reset();
    }
}

std::string Application::certificate_server(Slot slot) const {
    return pin_server(server_address(edited_.profile(slot).FtpAdress));
}

const event::ServerCertificate* Application::refused_certificate(Slot slot) const {
    const auto& known = certificates_[slot.index()];
    if (!known || !known->refused || known->server != certificate_server(slot)) return nullptr;
    return &*known;
}

void Application::trust_certificate(Slot slot) {
    const auto* refused = refused_certificate(slot);
    if (refused == nullptr) return;
    write_pin(refused->server, refused->refused->key_fingerprint);
}

std::optional<std::string> Application::pinned_key(Slot slot) const {
    const std::string server = certificate_server(slot);
    if (server.empty()) return std::nullopt;
    return pins_.find(server);
}

void Application::forget_certificate(Slot slot) {
    const std::string server = certificate_server(slot);
    if (server.empty() || station_.stream_files().pin_file.empty()) return;
    write_pin(server, std::nullopt);
}

// On the save strand: a pin written while a save is under way waits for it,
// and two clicks are written in the order made.
void Application::write_pin(std::string server, std::optional<std::string> key) {
    asio::post(save_strand_, [path = station_.stream_files().pin_file, server = std::move(server),
                              key = std::move(key), events = sender_]() mutable {
        Result<void> written = path.empty() ? Result<void>(Error{"compte utilisateur introuvable"})
                               : key        ? PinFile(path).trust(server, *key)
                                            : PinFile(path).forget(server);
        std::optional<std::string> error;
        if (!written) error = written.error();
        events.send(event::PinsWritten{std::move(server), std::move(key), std::move(error)});
    });
}

void Application::take_pins(event::PinsWritten written) {
    const std::string& server = written.server;
    if (written.key) {
        if (written.error) {
            add_line("[ERREUR] Certificat de " + server + " non approuvé : " + *written.error, Severity::Error);
            return;
        }
        add_line("Certificat de " + server + " approuvé (clé SHA-256 " + *written.key +
                 ") : accepté dès la prochaine connexion");
        pins_.trust(server, *written.key);
        for (auto& known : certificates_) {
            if (known && known->server == server) known.reset();
        }
        retry_streams_of(server);
        return;
    }
    if (written.error) {
        add_line("[ERREUR] Certificat de " + server + " non oublié : " + *written.error, Severity::Error);
        return;
    }
    add_line("Certificat de " + server + " oublié : seules les autorités du système en décident de nouveau");
    pins_.forget(server);
    retry_streams_of(server);
}

// The streams of that server, as saved, try again now rather than after
// their wait: the operator has just acted and wants to see the outcome.
void Application::retry_streams_of(const std::string& server) {
    for (const Slot slot : ALL_SLOTS) {
        if (pin_server(server_address(saved_.profile(slot).FtpAdress)) == server) retries_.retry_now(slot);
    }
}

}  // namespace vistamat

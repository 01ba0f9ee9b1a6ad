// The application core's side of trusting servers by their key: what the
// streams and tests said of certificates, and the user's pin file.

#include "app/application.hpp"
#include "stream/ftp_connection.hpp"
#include "util/printable.hpp"

namespace vistamat {

void Application::take_certificate(StreamEvent::ServerCertificate news) {
    if (news.stream < 1 || news.stream > certificates_.size()) return;
    auto& known = certificates_[news.stream - 1];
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
    // The stream read the pin file for this connection: the view follows.
    reload_pins();
}

std::string Application::certificate_server(std::size_t stream) const {
    if (stream < 1 || stream > PROFILE_COUNT) return {};
    return pin_server(server_address(edited_.profile(static_cast<int>(stream)).FtpAdress));
}

const StreamEvent::ServerCertificate* Application::refused_certificate(std::size_t stream) const {
    if (stream < 1 || stream > certificates_.size() || !certificates_[stream - 1]) return nullptr;
    const auto& known = *certificates_[stream - 1];
    if (!known.refused || known.server != certificate_server(stream)) return nullptr;
    return &known;
}

void Application::trust_certificate(std::size_t stream) {
    const auto* refused = refused_certificate(stream);
    if (refused == nullptr) return;
    const std::string server = refused->server;
    const std::string key = refused->refused->key_fingerprint;
    const auto& path = station_.stream_files().pin_file;
    auto trusted = path.empty() ? Result<void>(Error{"compte utilisateur introuvable"}) : PinFile(path).trust(server, key);
    if (!trusted) {
        add_line("[ERREUR] Certificat de " + server + " non approuvé : " + trusted.error());
        return;
    }
    add_line("Certificat de " + server + " approuvé (clé SHA-256 " + key + ") : accepté dès la prochaine connexion");
    for (auto& known : certificates_) {
        if (known && known->server == server) known.reset();
    }
    reload_pins();
}

std::optional<std::string> Application::pinned_key(std::size_t stream) const {
    const std::string server = certificate_server(stream);
    if (server.empty()) return std::nullopt;
    return pins_.find(server);
}

void Application::forget_certificate(std::size_t stream) {
    const std::string server = certificate_server(stream);
    const auto& path = station_.stream_files().pin_file;
    if (server.empty() || path.empty()) return;
    if (auto forgotten = PinFile(path).forget(server); !forgotten) {
        add_line("[ERREUR] Certificat de " + server + " non oublié : " + forgotten.error());
        return;
    }
    add_line("Certificat de " + server + " oublié : seules les autorités du système en décident de nouveau");
    reload_pins();
}

// An unreadable file shows no pins; the streams say why when they connect.
void Application::reload_pins() {
    const auto& path = station_.stream_files().pin_file;
    auto pins = path.empty() ? Result<ServerPins>(ServerPins{}) : PinFile(path).load();
    pins_ = pins ? std::move(pins).value() : ServerPins{};
}

}  // namespace vistamat

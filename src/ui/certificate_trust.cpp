#include <imgui.h>

#include <string>

#include "toolkit/fonts.hpp"
#include "ui/log_colours.hpp"
#include "ui/views.hpp"
#include "ui/wrapped_text.hpp"

namespace vistamat::ui {

namespace {

constexpr ImU32 WARNING_COLOUR = IM_COL32(230, 140, 0, 255);

void line(const std::string& text) { wrapped_text(text); }

// A fingerprint under its label, in two rows of 16 pairs: whole pairs stay
// together, and the halves are easy to compare with a terminal's.
void fingerprint(const std::string& label, const std::string& pairs) {
    line(label);
    ImGui::Indent();
    constexpr std::size_t HALF = 16 * 3;  // 16 pairs and the colon after them
    line(pairs.substr(0, HALF - 1));
    if (pairs.size() > HALF) line(pairs.substr(HALF));
    ImGui::Unindent();
}

// The server as a shell word: host names and addresses pass as they are,
// anything else (a bracketed IPv6 address, a typing slip) is quoted, so
// that pasting the command never runs more than it shows.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789.-_:") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a changed key can mean, and how to check it without this program:
// the operator should not have to take the program's word for it.
void changed_key_warning(const std::string& server) {
    ImGui::PushStyleColor(ImGuiCol_Text, WARNING_COLOUR);
    line(toolkit::with_emoji_glyphs("⚠ La clé de ce serveur a changé depuis que vous lui avez fait confiance."));
    ImGui::PopStyleColor();
    line("Un hébergeur qui renouvelle son certificat en change parfois, mais une clé changée peut aussi signifier "
         "qu'un tiers s'interpose entre la station et le serveur pour lire le mot de passe.");
    line("Avant de lui faire confiance, comparez l'empreinte du certificat ci-dessus avec celle que donne "
         "l'hébergeur, ou lisez-la vous-même, de préférence depuis un autre réseau :");
    const std::string command = certificate_command(server);
    ImGui::Indent();
    line(command);
    ImGui::Unindent();
    if (ImGui::Button("Copier la commande")) ImGui::SetClipboardText(command.c_str());
}

}  // namespace

std::string certificate_command(const std::string& server) {
    return "openssl s_client -starttls ftp -connect " + shell_word(server) +
           " </dev/null | openssl x509 -noout -fingerprint -sha256";
}

void CertificateTrust::show(Application& core, Slot stream) {
    const auto* refused = core.refused_certificate(stream);
    const auto pinned = core.pinned_key(stream);
    const std::string server = core.certificate_server(stream);
    // A question asked about another profile or server is not this one's.
    if (stream != asked_for_ || server != asked_server_) asking_ = Question::None;
    if (refused == nullptr && !pinned) return;
    if (refused != nullptr) {
        const ftp::CertificateInfo& certificate = *refused->refused;
        const bool changed = !refused->pinned_key.empty();
        ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Error));
        line(changed ? "Certificat de " + server + " changé depuis son approbation :"
                     : "Certificat refusé de " + server + " :");
        ImGui::PopStyleColor();
        ImGui::Indent();
        line("Sujet : " + certificate.subject);
        line("Émetteur : " + certificate.issuer);
        line("Valable du " + certificate.not_before + " au " + certificate.not_after);
        fingerprint("Empreinte SHA-256 du certificat :", certificate.fingerprint);
        fingerprint("Empreinte SHA-256 de sa clé publique :", certificate.key_fingerprint);
        if (changed) fingerprint("Clé approuvée jusqu'ici :", refused->pinned_key);
        ImGui::Unindent();
        if (changed) {
            changed_key_warning(server);
            if (asking_ == Question::TrustNewKey) {
                line("Faire confiance à la nouvelle clé de " + server + " ?");
                if (confirmed("Oui, faire confiance")) core.trust_certificate(stream);
            } else if (ImGui::Button("Faire confiance à la nouvelle clé")) {
                ask(Question::TrustNewKey, stream, server);
            }
        } else {
            line("Comparez ces empreintes avec celles du serveur avant de lui faire confiance.");
            if (ImGui::Button("Faire confiance à ce certificat")) core.trust_certificate(stream);
        }
    }
    if (pinned) {
        ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Success));
        fingerprint("Certificat approuvé pour " + server + ", clé SHA-256 :", *pinned);
        ImGui::PopStyleColor();
        if (asking_ == Question::Forget) {
            line("Oublier cette clé ? Seules les autorités du système décideront de nouveau de ce serveur.");
            if (confirmed("Oui, oublier")) core.forget_certificate(stream);
        } else if (ImGui::Button("Oublier")) {
            ask(Question::Forget, stream, server);
        }
    }
}

void CertificateTrust::ask(Question question, Slot stream, const std::string& server) {
    asking_ = question;
    asked_for_ = stream;
    asked_server_ = server;
}

bool CertificateTrust::confirmed(const char* yes) {
    const bool answered_yes = ImGui::Button(toolkit::with_emoji_glyphs(std::string("✅ ") + yes).c_str());
    ImGui::SameLine();
    const bool cancelled = ImGui::Button("Annuler");
    if (answered_yes || cancelled) asking_ = Question::None;
    return answered_yes;
}

}  // namespace vistamat::ui

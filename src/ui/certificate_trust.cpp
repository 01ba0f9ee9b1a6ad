#include <imgui.h>

#include <string>

#include "ui/log_colours.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

void line(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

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

}  // namespace

// What the profile's server presented and had refused, for the operator to
// compare with the server's own before trusting it; then its pin, if any.
void show_certificate_trust(Application& core, Slot stream) {
    const auto* refused = core.refused_certificate(stream);
    const auto pinned = core.pinned_key(stream);
    if (refused == nullptr && !pinned) return;
    const std::string server = core.certificate_server(stream);
    ImGui::PushTextWrapPos(0.0f);
    if (refused != nullptr) {
        const ftp::CertificateInfo& certificate = *refused->refused;
        ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Error));
        line(refused->pinned_key.empty() ? "Certificat refusé de " + server + " :"
                                         : "Certificat de " + server + " changé depuis son approbation :");
        ImGui::PopStyleColor();
        ImGui::Indent();
        line("Sujet : " + certificate.subject);
        line("Émetteur : " + certificate.issuer);
        line("Valable du " + certificate.not_before + " au " + certificate.not_after);
        fingerprint("Empreinte SHA-256 du certificat :", certificate.fingerprint);
        fingerprint("Empreinte SHA-256 de sa clé publique :", certificate.key_fingerprint);
        if (!refused->pinned_key.empty()) fingerprint("Clé approuvée jusqu'ici :", refused->pinned_key);
        ImGui::Unindent();
        line("Comparez ces empreintes avec celles du serveur avant de lui faire confiance.");
        if (ImGui::Button("Faire confiance à ce certificat")) core.trust_certificate(stream);
    }
    if (pinned) {
        ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Success));
        fingerprint("Certificat approuvé pour " + server + ", clé SHA-256 :", *pinned);
        ImGui::PopStyleColor();
        if (ImGui::Button("Oublier")) core.forget_certificate(stream);
    }
    ImGui::PopTextWrapPos();
}

}  // namespace vistamat::ui

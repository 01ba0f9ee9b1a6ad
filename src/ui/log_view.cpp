#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>

#include "toolkit/fonts.hpp"
#include "ui/log_colours.hpp"
#include "ui/views.hpp"
#include "ui/wrapped_text.hpp"

namespace vistamat::ui {

namespace {

// How many of the oldest lines `before` had are gone from `now`: the least
// count after which the rest of `before` starts `now`. Lines are only ever
// added at the end and dropped from the front, so this is the count dropped,
// or one that shows the very same text where the reader was.
std::size_t lines_dropped(const std::vector<std::size_t>& before, const std::vector<std::size_t>& now) {
    for (std::size_t gone = 0; gone < before.size(); ++gone) {
        const std::size_t kept = before.size() - gone;
        const auto rest = before.begin() + static_cast<std::ptrdiff_t>(gone);
        if (kept <= now.size() && std::equal(rest, before.end(), now.begin())) return gone;
    }
    return before.size();
}

// While no profile publishes: what to do, in order, and the way to ⚙.
// True when its button is clicked.
bool first_start_guide() {
    static constexpr const char* STEPS[] = {
        "Aucun profil n'est actif : rien n'est publié. Pour commencer :",
        "1. Ouvrez ⚙ (bouton ci-dessous).",
        "2. Hôte, User, Pass, Distant : le serveur FTP et le compte que donne votre hébergeur.",
        "3. Local : le dossier où votre décodeur SSTV enregistre les images reçues (📁 pour le choisir).",
        "4. 🔌 Tester : chaque ligne doit être ✅.",
        "5. Cochez Actif.",
        "6. 💾 SAUVEGARDER : la publication commence.",
    };
    for (const char* step : STEPS) wrapped_text(toolkit::with_emoji_glyphs(step));
    const bool clicked = ImGui::Button(toolkit::with_emoji_glyphs("⚙ Ouvrir les réglages").c_str());
    ImGui::Separator();
    return clicked;
}

// The status pictures are missing: the log says so once, this stays.
void status_pictures_button(Application& core) {
    if (core.missing_status_pictures().empty()) return;
    if (ImGui::Button("Créer des images de statut")) core.make_status_pictures();
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip(
            "Dessine dans Status/ une image verte « EN L'AIR » et une rouge « HORS ANTENNE »\n"
            "pour celles qui manquent. Remplacez-les quand vous voulez par les vôtres, sous le même nom.");
    }
    ImGui::Separator();
}

}  // namespace

bool light_background() {
    const ImVec4& background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return 0.2126f * background.x + 0.7152f * background.y + 0.0722f * background.z > 0.5f;
}

std::optional<ImU32> log_line_colour(Severity severity, bool light) {
    switch (severity) {
        case Severity::Success: return light ? LIGHT_SUCCESS_COLOUR : SUCCESS_COLOUR;
        case Severity::Error: return light ? LIGHT_ERROR_COLOUR : ERROR_COLOUR;
        case Severity::Status: return light ? LIGHT_STATUS_COLOUR : STATUS_COLOUR;
        case Severity::Info: break;
    }
    return std::nullopt;
}

bool LogView::show(Application& core) {
    const bool open_settings = core.needs_first_setup() && first_start_guide();
    status_pictures_button(core);
    const auto& lines = core.log_lines();
    std::vector<std::size_t> hashes;
    hashes.reserve(lines.size());
    for (const auto& line : lines) hashes.push_back(std::hash<std::string>{}(line.text));
    // Everything below the dropped lines moves up by their height: the
    // scroll moves with it, in this very frame, so the text stays put.
    if (!following_) {
        const std::size_t gone = lines_dropped(hashes_, hashes);
        if (gone > 0) ImGui::SetNextWindowScroll(ImVec2(-1.0f, std::max(0.0f, scroll_ - (tops_[gone] - tops_[0]))));
    }

    ImGui::BeginChild("##log", ImVec2(0, 0));
    // Stick to the bottom unless the user has scrolled up to read.
    following_ = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    tops_.clear();
    for (const auto& line : lines) {
        tops_.push_back(ImGui::GetCursorPosY());
        const auto colour = log_line_colour(line.severity);
        if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
        wrapped_text(line.text);
        if (colour) ImGui::PopStyleColor();
    }
    tops_.push_back(ImGui::GetCursorPosY());
    if (following_) ImGui::SetScrollHereY(1.0f);
    scroll_ = ImGui::GetScrollY();
    ImGui::EndChild();
    hashes_ = std::move(hashes);
    return open_settings;
}

}  // namespace vistamat::ui

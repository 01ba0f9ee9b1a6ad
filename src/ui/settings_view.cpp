#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>

#include "toolkit/fonts.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

// Writes only when the user toggles the box, so a hand-written "TRUE"
// survives until then.
void flag_row(const char* id, std::string& member) {
    bool ticked = config_flag(member);
    if (ImGui::Checkbox(id, &ticked)) member = ticked ? "true" : "false";
}

void text_row(const char* id, std::string& member, ImGuiInputTextFlags flags = 0) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText(id, &member, flags);
}

void profile_tabs(std::size_t& selected) {
    for (std::size_t n = 1; n <= PROFILE_COUNT; ++n) {
        if (n > 1) ImGui::SameLine();
        const std::string label = std::to_string(n);
        const ImVec2 size(ImGui::CalcTextSize(label.c_str()).x, 0.0f);
        if (ImGui::Selectable(label.c_str(), selected == n, 0, size)) selected = n;
    }
}

FtpProfile& shown_profile(Config& config, std::size_t selected) {
    const int slot = selected >= 1 && selected <= 3 ? static_cast<int>(selected) : 4;
    return config.profile(slot);
}

}  // namespace

bool SettingsView::show(Application& core, toolkit::Context& context) {
    const float scale = context.scale();
    profile_tabs(selected_);
    ImGui::Separator();
    ImGui::BeginChild("##settings");

    FtpProfile& profile = shown_profile(core.edited(), selected_);
    constexpr std::array<const char*, 8> labels{"Actif :", "Secure :", "Nom :", "Hôte :",
                                                 "User :",  "Pass :",   "Distant :", "Local :"};
    float label_width = 0.0f;
    for (const char* label : labels) label_width = std::max(label_width, ImGui::CalcTextSize(label).x);

    // A two-column grid: labels, then widgets 10 points to their right,
    // rows 15 points apart.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 15.0f * scale));
    const auto row = [&](std::size_t index) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(labels[index]);
        ImGui::SameLine(label_width + ImGui::GetStyle().WindowPadding.x + 10.0f * scale);
    };
    row(0);
    flag_row("##actif", profile.FtpActif);
    row(1);
    flag_row("##secure", profile.FtpSecure);
    row(2);
    text_row("##nom", profile.FtpNom);
    row(3);
    text_row("##hote", profile.FtpAdress);
    row(4);
    text_row("##user", profile.FtpUser);
    row(5);
    text_row("##pass", profile.FtpPassw, ImGuiInputTextFlags_Password);
    row(6);
    text_row("##distant", profile.FtpDossier);
    row(7);
    text_row("##local", profile.DossierLocal);
    ImGui::PopStyleVar();

    ImGui::Dummy(ImVec2(0.0f, 20.0f * scale));
    const bool save = ImGui::Button(toolkit::with_emoji_glyphs("💾 SAUVEGARDER").c_str(), ImVec2(-FLT_MIN, 40.0f * scale));
    ImGui::EndChild();
    return save;
}

}  // namespace vistamat::ui

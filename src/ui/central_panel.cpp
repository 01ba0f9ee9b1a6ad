#include <imgui.h>

#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

constexpr const char* CLOSING_LABEL = "Fermeture des flux (OffAir)...";

void show_closing_label() {
    const ImVec2 size = ImGui::CalcTextSize(CLOSING_LABEL);
    const ImVec2 available = ImGui::GetContentRegionAvail();
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (available.x - size.x) * 0.5f,
                               ImGui::GetCursorPosY() + (available.y - size.y) * 0.5f));
    ImGui::TextUnformatted(CLOSING_LABEL);
}

}  // namespace

void show_central_panel(AppState& state, toolkit::Context& context, float top) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top)));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##central_panel", nullptr, flags);
    if (state.closing) {
        show_closing_label();
    } else {
        // While the confirmation is open the panel is faded and deaf.
        ImGui::BeginDisabled(state.confirm_open);
        switch (state.view) {
            case View::Log: show_log_view(state); break;
            case View::Previews: show_previews_view(state, context); break;
            case View::Settings: show_settings_view(state, context); break;
        }
        ImGui::EndDisabled();
    }
    ImGui::End();
}

}  // namespace vistamat::ui

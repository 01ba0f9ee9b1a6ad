#include <imgui.h>

#include <algorithm>

#include "ui/app_state.hpp"

namespace vistamat {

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

void AppState::show_central_panel(toolkit::Context& context, float top) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top)));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##central_panel", nullptr, flags);
    if (core_.closing()) {
        show_closing_label();
    } else {
        // While a question is open the panel is faded and deaf.
        ImGui::BeginDisabled(save_confirmation_.is_open() || quit_confirmation_.is_open());
        switch (top_panel_.view()) {
            case View::Log: log_.show(core_); break;
            case View::Previews: previews_.show(core_, context); break;
            case View::Settings:
                if (settings_.show(core_, context)) save_confirmation_.open();
                break;
        }
        ImGui::EndDisabled();
    }
    ImGui::End();
}

}  // namespace vistamat

#include <imgui.h>

#include "main/save_config.hpp"
#include "toolkit/fonts.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

void show_confirmation_window(AppState& state, toolkit::Context&) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Pinned to the centre of the main window, whatever its size.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Confirmation", nullptr, flags)) {
        ImGui::TextUnformatted("Sauvegarder et redémarrer les flux ?");
        if (ImGui::Button(toolkit::with_emoji_glyphs("✅ OUI").c_str())) {
            save_config(state);
            state.confirm_open = false;
        }
        ImGui::SameLine();
        if (ImGui::Button(toolkit::with_emoji_glyphs("❌ NON").c_str())) state.confirm_open = false;
    }
    ImGui::End();
}

}  // namespace vistamat::ui

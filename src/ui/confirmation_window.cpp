#include <imgui.h>

#include "toolkit/fonts.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

void ConfirmationWindow::show(Application& core) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Pinned to the centre of the main window, whatever its size.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Confirmation", nullptr, flags)) {
        ImGui::TextUnformatted("Sauvegarder et redémarrer les flux ?");
        if (ImGui::Button(toolkit::with_emoji_glyphs("✅ OUI").c_str())) {
            core.save();
            open_ = false;
        }
        ImGui::SameLine();
        if (ImGui::Button(toolkit::with_emoji_glyphs("❌ NON").c_str())) open_ = false;
    }
    ImGui::End();
}

}  // namespace vistamat::ui

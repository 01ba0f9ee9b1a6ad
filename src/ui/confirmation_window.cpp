#include <imgui.h>

#include "toolkit/fonts.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

bool begin_question(const char* title) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // Pinned to the centre of the main window, whatever its size. Folded
    // into its title bar it would leave the panel behind it disabled with
    // no question in sight.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
    return ImGui::Begin(title, nullptr, flags);
}

ConfirmationWindow::Answer ConfirmationWindow::show() {
    if (!open_) return Answer::None;
    Answer answer = Answer::None;
    if (begin_question(title_)) {
        ImGui::TextUnformatted(question_);
        if (ImGui::Button(toolkit::with_emoji_glyphs("✅ OUI").c_str())) answer = Answer::Yes;
        ImGui::SameLine();
        if (ImGui::Button(toolkit::with_emoji_glyphs("❌ NON").c_str())) answer = Answer::No;
    }
    ImGui::End();
    if (answer != Answer::None) open_ = false;
    return answer;
}

}  // namespace vistamat::ui

/*
 * Draws the quit question while it is open and reports the button clicked, without saving or
 * quitting itself. The answer is None in frames without a click; a click is returned once, since
 * it also closes the question.
 */
#include <imgui.h>

#include <string>

#include "toolkit/fonts.hpp"
#include "ui/views.hpp"
#include "ui/wrapped_text.hpp"

namespace vistamat::ui {

namespace {

// "FTP2 (Relais), FTP3": the profiles whose edits a quit would lose, by
// their slot and, when they have one, their name as edited.
std::string edited_profiles_text(const Application& core) {
    std::string text;
    for (const Slot slot : core.edited_profiles()) {
        // Still empty at the first profile, so no comma leads the list.
        if (!text.empty()) text += ", ";
        text += slot.name();
        const std::string& name = core.edited().profile(slot).FtpNom;
        if (!name.empty()) text += " (" + name + ")";
    }
    return text;
}

}  // namespace

QuitPrompt::Answer QuitPrompt::show(const Application& core) {
    if (!open_) return Answer::None;
    Answer answer = Answer::None;
    if (begin_question("Confirmation##quit")) {
        // The window takes its size from its content, so a long list needs this limit, 80 % of the
        // main window's width.
        wrapped_text("Modifications non sauvegardées : " + edited_profiles_text(core) + ".",
                     ImGui::GetMainViewport()->WorkSize.x * 0.8f);
        if (ImGui::Button(toolkit::with_emoji_glyphs("💾 Sauvegarder et quitter").c_str())) {
            answer = Answer::SaveAndQuit;
        }
        ImGui::SameLine();
        if (ImGui::Button("Quitter sans sauvegarder")) answer = Answer::QuitWithoutSaving;
        ImGui::SameLine();
        if (ImGui::Button("Annuler")) answer = Answer::Cancel;
    }
    ImGui::End();
    if (answer != Answer::None) open_ = false;
    return answer;
}

}  // namespace vistamat::ui

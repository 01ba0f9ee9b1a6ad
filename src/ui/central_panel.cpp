/*
 * Fills the window below the top panel with the selected view, or with a centred waiting message
 * once the core is closing. AppState::update calls it after the top panel, whose height it needs.
 * The views answer through their return values: the log can send the user to the settings, and the
 * settings can open the save question, which update shows and acts on in a later frame.
 */
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/fonts.hpp"
#include "ui/app_state.hpp"

namespace vistamat {

namespace {

constexpr const char* CLOSING_LABEL = "Fermeture des flux (OffAir)...";

// The label, and under it the streams the quit still waits for, so that a
// server that does not answer is named while the window waits for it.
void show_closing_label(const Application& core) {
    std::vector<std::string> lines{CLOSING_LABEL};
    for (const Slot slot : core.streams_going_off_air()) {
        const std::string& name = core.saved().profile(slot).FtpNom;
        lines.push_back("En attente de " + slot.name() + (name.empty() ? "" : " (" + name + ")"));
    }
    const float line_height = ImGui::GetTextLineHeightWithSpacing();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const ImVec2 origin = ImGui::GetCursorPos();
    // Centres the block of lines: with 400 pixels available and two lines of 20, it starts 180
    // below the origin.
    float y = origin.y + (available.y - line_height * static_cast<float>(lines.size())) * 0.5f;
    for (const std::string& line : lines) {
        // Measured and drawn from the same converted string, so that the centring matches what
        // appears.
        const std::string shown = toolkit::with_emoji_glyphs(line);
        ImGui::SetCursorPos(ImVec2(origin.x + (available.x - ImGui::CalcTextSize(shown.c_str()).x) * 0.5f, y));
        ImGui::TextUnformatted(shown.c_str());
        y += line_height;
    }
}

}  // namespace

void AppState::show_central_panel(toolkit::Context& context, float top) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
    // A work height of 600 under a top panel of 40 leaves 560; the clamp keeps the size from going
    // negative when the panel is taller than the work area.
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top)));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##central_panel", nullptr, flags);
    if (core_.closing()) {
        show_closing_label(core_);
    } else {
        // While a question is open the panel is faded and deaf.
        ImGui::BeginDisabled(save_confirmation_.is_open() || quit_confirmation_.is_open());
        switch (top_panel_.view()) {
            case View::Log:
                if (log_.show(core_)) top_panel_.select(View::Settings);
                break;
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

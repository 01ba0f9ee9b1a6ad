#include <imgui.h>

#include "ui/picture.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

void show_zoom_window(AppState& state, toolkit::Context& context) {
    const std::size_t stream = *state.zoomed_stream;
    const std::string title = "Zoom Flux " + std::to_string(stream);
    // A picture needs room: Dear ImGui would otherwise size the window to
    // its content, which here is whatever room the window already has.
    ImGui::SetNextWindowSize(ImVec2(480.0f * context.scale(), 420.0f * context.scale()), ImGuiCond_FirstUseEver);
    // No close box in the title bar: "Fermer" is the way out.
    if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
        const float button_height = ImGui::GetFrameHeightWithSpacing();
        const ImVec2 available = ImGui::GetContentRegionAvail();
        draw_picture(context, preview_uri(state.work_dir, stream),
                     ImVec2(available.x, std::max(1.0f, available.y - button_height)));
        if (ImGui::Button("Fermer")) state.zoomed_stream.reset();
    }
    ImGui::End();
}

}  // namespace vistamat::ui

#include <imgui.h>

#include "ui/picture.hpp"
#include "ui/previews.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

void PreviewsView::show_zoom_window(const Application& core, toolkit::Context& context) {
    const std::size_t stream = *zoomed_;
    const std::string title = "Zoom Flux " + std::to_string(stream);
    // A picture needs room: Dear ImGui would otherwise size the window to
    // its content, which here is whatever room the window already has.
    ImGui::SetNextWindowSize(ImVec2(480.0f * context.scale(), 420.0f * context.scale()), ImGuiCond_FirstUseEver);
    // No close box in the title bar: "Fermer" is the way out.
    if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
        const float button_height = ImGui::GetFrameHeightWithSpacing();
        const ImVec2 available = ImGui::GetContentRegionAvail();
        draw_picture(context, preview_uri(core.station().preview(stream)),
                     ImVec2(available.x, std::max(1.0f, available.y - button_height)));
        if (ImGui::Button("Fermer")) zoomed_.reset();
    }
    ImGui::End();
}

}  // namespace vistamat::ui

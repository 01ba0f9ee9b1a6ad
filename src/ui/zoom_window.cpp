#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/picture.hpp"
#include "ui/previews.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

// The room the picture gets when the window opens: the picture's own size,
// but never less than the card showed it at, and no more than the main
// window holds once the zoom window's title bar, padding and "Fermer" are
// counted. Without a picture, the card's area.
ImVec2 opening_picture_box(const std::optional<toolkit::Texture>& texture, ImVec2 card_area, ImVec2 chrome) {
    const ImVec2 display = ImGui::GetMainViewport()->WorkSize;
    const ImVec2 room(std::max(1.0f, display.x - chrome.x), std::max(1.0f, display.y - chrome.y));
    if (!texture) return ImVec2(std::min(card_area.x, room.x), std::min(card_area.y, room.y));
    const ImVec2 picture(static_cast<float>(texture->width), static_cast<float>(texture->height));
    const ImVec2 wanted(std::max(picture.x, card_area.x), std::max(picture.y, card_area.y));
    return fit_inside(picture, ImVec2(std::min(wanted.x, room.x), std::min(wanted.y, room.y)));
}

}  // namespace

void PreviewsView::show_zoom_window(const Application& core, toolkit::Context& context) {
    const Slot slot = *zoomed_;
    const std::string title = "Zoom Flux " + std::to_string(slot.number());
    const std::string uri = preview_uri(core.station().preview(slot));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button_height = ImGui::GetFrameHeightWithSpacing();
    const ImVec2 chrome(2 * style.WindowPadding.x, 2 * style.WindowPadding.y + ImGui::GetFrameHeight() + button_height);
    // Sized on opening: Dear ImGui would otherwise size the window to its
    // content, which here is whatever room the window already has. Whole
    // pixels up, so that the picture is not cut by a scroll bar.
    const ImVec2 box = opening_picture_box(context.images().get(uri), card_area_, chrome);
    ImGui::SetNextWindowSize(ImVec2(std::ceil(box.x + chrome.x), std::ceil(box.y + chrome.y)), ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // No close box in the title bar: "Fermer" is the way out.
    if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
        const ImVec2 available = ImGui::GetContentRegionAvail();
        draw_picture(context, uri, ImVec2(available.x, std::max(1.0f, available.y - button_height)));
        if (ImGui::Button("Fermer")) zoomed_.reset();
    }
    ImGui::End();
}

}  // namespace vistamat::ui

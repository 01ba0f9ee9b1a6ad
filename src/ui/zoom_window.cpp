#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/picture.hpp"
#include "ui/previews.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

// The most of the main window's width and of its height the zoom window
// opens at: the window behind stays in sight around it, so that it reads
// as a window of its own, to be closed.
constexpr float SHARE_OF_MAIN_WINDOW = 0.9f;

// Without a picture, "Vide" in the room a picture of the cards' shape
// would take.
const ImVec2 NO_PICTURE(4.0f, 3.0f);

}  // namespace

void PreviewsView::show_zoom_window(const Application& core, toolkit::Context& context) {
    const Slot slot = *zoomed_;
    const std::string title = "Zoom Flux " + std::to_string(slot.number());
    const std::string uri = core.has_preview(slot) ? preview_uri(core.station().preview(slot)) : std::string();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float button_height = ImGui::GetFrameHeightWithSpacing();
    const ImVec2 chrome(2 * style.WindowPadding.x, 2 * style.WindowPadding.y + ImGui::GetFrameHeight() + button_height);

    // Sized on opening: Dear ImGui would otherwise size the window to its
    // content, which here is whatever room the window already has. The
    // picture is enlarged to the room there is, whatever its own size: a
    // 320 × 256 picture is what the zoom is for. The window is cut to the
    // fitted picture, so that no band of background sits beside it; whole
    // pixels up, so that the picture is not cut by a scroll bar, but never
    // past the share of the main window.
    const ImVec2 work = ImGui::GetMainViewport()->WorkSize;
    const ImVec2 most(std::floor(work.x * SHARE_OF_MAIN_WINDOW), std::floor(work.y * SHARE_OF_MAIN_WINDOW));
    const auto texture = uri.empty() ? std::nullopt : context.images().get(uri);
    const ImVec2 picture =
        texture ? ImVec2(static_cast<float>(texture->width), static_cast<float>(texture->height)) : NO_PICTURE;
    const ImVec2 box = fit_inside(picture, ImVec2(std::max(1.0f, most.x - chrome.x), std::max(1.0f, most.y - chrome.y)));
    ImGui::SetNextWindowSize(ImVec2(std::min(most.x, std::ceil(box.x + chrome.x)), std::min(most.y, std::ceil(box.y + chrome.y))),
                             ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The dark style's windows let 6 % of what is behind through: here that
    // would be the card, a ghost beside the picture or behind "Vide".
    ImGui::SetNextWindowBgAlpha(1.0f);
    // No close box in the title bar: "Fermer" is the way out. Resizable:
    // the picture follows the window.
    if (ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse)) {
        const ImVec2 available = ImGui::GetContentRegionAvail();
        draw_preview(context, uri, ImVec2(std::max(1.0f, available.x), std::max(1.0f, available.y - button_height)));
        if (ImGui::Button("Fermer")) zoomed_.reset();
    }
    ImGui::End();
}

}  // namespace vistamat::ui

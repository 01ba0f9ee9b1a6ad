/*
 * Fits an image to a box and paints it straight into the window's draw list, looking its texture
 * up by URI on each call.
 */
#include "ui/picture.hpp"

#include <algorithm>

namespace vistamat::ui {

namespace {

// Before scaling: both drawing paths multiply it by the context's scale.
constexpr float CORNER_RADIUS = 4.0f;

}  // namespace

ImVec2 fit_inside(ImVec2 picture, ImVec2 box) {
    // A zero side would divide by zero below.
    if (picture.x <= 0 || picture.y <= 0) return ImVec2(0, 0);
    // The tighter axis decides, enlarging too: 320x240 in 640x360 takes min(2, 1.5) and becomes
    // 480x360.
    const float scale = std::min(box.x / picture.x, box.y / picture.y);
    return ImVec2(picture.x * scale, picture.y * scale);
}

void draw_picture(toolkit::Context& context, const std::string& uri, ImVec2 box) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Moves the layout cursor, so the origin is read first; draw-list calls reserve no space.
    ImGui::Dummy(box);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const auto texture = context.images().get(uri);
    if (!texture) {
        draw->AddRect(origin, ImVec2(origin.x + box.x, origin.y + box.y), ImGui::GetColorU32(ImGuiCol_Border),
                      CORNER_RADIUS * context.scale());
        return;
    }
    const ImVec2 size = fit_inside(ImVec2(static_cast<float>(texture->width), static_cast<float>(texture->height)), box);
    // Half the spare room goes before the picture: 480 wide in 640 starts 80 in.
    const ImVec2 min(origin.x + (box.x - size.x) * 0.5f, origin.y + (box.y - size.y) * 0.5f);
    draw->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture->id)), min,
                          ImVec2(min.x + size.x, min.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                          ImGui::GetColorU32(ImVec4(1, 1, 1, ImGui::GetStyle().Alpha)), CORNER_RADIUS * context.scale());
}

}  // namespace vistamat::ui

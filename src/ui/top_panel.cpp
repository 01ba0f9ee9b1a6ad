#include <imgui.h>

#include <algorithm>

#include "toolkit/fonts.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

namespace {

constexpr const char* TOP_PANEL = "##top_panel";

// A 32-point button that looks pressed while its view is shown.
bool view_button(const char* label, bool selected) {
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool clicked = ImGui::Button(toolkit::with_emoji_glyphs(label).c_str());
    if (selected) ImGui::PopStyleColor();
    return clicked;
}

float button_width(const std::string& label) {
    return ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// In the body font: the panel's own is for its buttons.
void tooltip_over_last_item(toolkit::Context& context, const char* text) {
    if (!ImGui::IsItemHovered()) return;
    if (context.fonts().large != nullptr) ImGui::PopFont();
    ImGui::SetTooltip("%s", text);
    if (context.fonts().large != nullptr) ImGui::PushFont(context.fonts().large);
}

// Where the theme and quit buttons go, `width` together: against the right
// edge, or after the view buttons when the window is too narrow for both,
// on the same row while they fit there and on a row of their own below
// otherwise. Never over the view buttons.
void place_right_group(float width, float gap) {
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float after_views = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + gap;
    if (after_views + width <= right) {
        ImGui::SameLine(std::max(after_views, right - width));
    } else {
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    }
}

}  // namespace

TopPanel::Shown TopPanel::show(toolkit::Context& context) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float scale = context.scale();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSizeConstraints(ImVec2(viewport->WorkSize.x, 20.0f * scale),
                                        ImVec2(viewport->WorkSize.x, viewport->WorkSize.y));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin(TOP_PANEL, nullptr, flags);
    if (context.fonts().large != nullptr) ImGui::PushFont(context.fonts().large);

    Shown shown;
    ImGui::Dummy(ImVec2(0.0f, 8.0f * scale));
    shown.about = ImGui::Button(toolkit::with_emoji_glyphs("📡").c_str());
    tooltip_over_last_item(context, "À propos de Vistamat");
    ImGui::SameLine(0.0f, 20.0f * scale);
    if (view_button("📜", view_ == View::Log)) view_ = View::Log;
    tooltip_over_last_item(context, "Journal");
    ImGui::SameLine(0.0f, 12.0f * scale);
    if (view_button("🖼", view_ == View::Previews)) view_ = View::Previews;
    tooltip_over_last_item(context, "Aperçus des flux");
    ImGui::SameLine(0.0f, 12.0f * scale);
    if (view_button("⚙", view_ == View::Settings)) view_ = View::Settings;
    tooltip_over_last_item(context, "Réglages des profils");

    const std::string quit = toolkit::with_emoji_glyphs("❌");
    const std::string theme = toolkit::with_emoji_glyphs(context.dark() ? "☀" : "🌙");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    place_right_group(button_width(theme) + spacing + button_width(quit), 20.0f * scale);
    if (ImGui::Button(theme.c_str())) context.set_dark(!context.dark());
    tooltip_over_last_item(context, context.dark() ? "Thème clair" : "Thème sombre");
    ImGui::SameLine();
    shown.quit = ImGui::Button(quit.c_str());
    tooltip_over_last_item(context, "Quitter");

    ImGui::Dummy(ImVec2(0.0f, 8.0f * scale));
    if (context.fonts().large != nullptr) ImGui::PopFont();
    shown.height = ImGui::GetWindowHeight();
    ImGui::End();
    return shown;
}

}  // namespace vistamat::ui

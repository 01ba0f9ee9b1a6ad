#include <imgui.h>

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

}  // namespace

float TopPanel::show(Application& core, toolkit::Context& context) {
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

    ImGui::Dummy(ImVec2(0.0f, 8.0f * scale));
    ImGui::TextUnformatted(toolkit::with_emoji_glyphs("📡").c_str());
    ImGui::SameLine(0.0f, 20.0f * scale);
    if (view_button("📜", view_ == View::Log)) view_ = View::Log;
    ImGui::SameLine(0.0f, 12.0f * scale);
    if (view_button("🖼", view_ == View::Previews)) view_ = View::Previews;
    ImGui::SameLine(0.0f, 12.0f * scale);
    if (view_button("⚙", view_ == View::Settings)) view_ = View::Settings;

    // Right to left from the window's right edge: the quit button, then
    // the theme button.
    const std::string quit = toolkit::with_emoji_glyphs("❌");
    const std::string theme = toolkit::with_emoji_glyphs(context.dark() ? "☀" : "🌙");
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine(right - button_width(quit) - spacing - button_width(theme));
    if (ImGui::Button(theme.c_str())) context.set_dark(!context.dark());
    ImGui::SameLine(right - button_width(quit));
    if (ImGui::Button(quit.c_str())) core.quit();
    if (ImGui::IsItemHovered()) {
        if (context.fonts().large != nullptr) ImGui::PopFont();
        ImGui::SetTooltip("Quitter");
        if (context.fonts().large != nullptr) ImGui::PushFont(context.fonts().large);
    }

    ImGui::Dummy(ImVec2(0.0f, 8.0f * scale));
    if (context.fonts().large != nullptr) ImGui::PopFont();
    const float height = ImGui::GetWindowHeight();
    ImGui::End();
    return height;
}

}  // namespace vistamat::ui

#include "ui/headless.hpp"

#include <imgui_internal.h>

namespace vistamat::test {

HeadlessUi::HeadlessUi() {
    imgui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(550, 850);
    io.DeltaTime = 1.0f / 60.0f;
    auto fonts = toolkit::load_fonts(*io.Fonts, 15.0f, 32.0f);
    if (fonts) context_.set_fonts(fonts.value());
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    context_.set_dark(true);
}

HeadlessUi::~HeadlessUi() { ImGui::DestroyContext(imgui_); }

void HeadlessUi::frame(toolkit::App& app) {
    ImGui::NewFrame();
    app.update(context_);
    ImGui::Render();
}

void HeadlessUi::hover(toolkit::App& app, ImVec2 position) {
    ImGui::GetIO().MousePos = position;
    frame(app);
    frame(app);
}

void HeadlessUi::click(toolkit::App& app, ImVec2 position) {
    ImGuiIO& io = ImGui::GetIO();
    hover(app, position);
    io.MouseDown[0] = true;
    frame(app);
    io.MouseDown[0] = false;
    frame(app);
    frame(app);
}

std::vector<ImVec2> HeadlessUi::hoverable_items_along(toolkit::App& app, float y) {
    std::vector<ImVec2> centres;
    ImGuiID current = 0;
    float start = 0;
    for (float x = 0; x <= ImGui::GetIO().DisplaySize.x; x += 2.0f) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame(app);
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredIdPreviousFrame;
        if (hovered != current) {
            if (current != 0) centres.emplace_back((start + x) / 2.0f, y);
            current = hovered;
            start = x;
        }
    }
    return centres;
}

std::set<ImU32> HeadlessUi::colours_drawn() const {
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) colours.insert(vertex.col);
    }
    return colours;
}

}  // namespace vistamat::test

#include "ui/headless.hpp"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <stdexcept>

#include "support/x_server.hpp"

namespace vistamat::test {

HeadlessUi::HeadlessUi(bool opengl) {
    if (opengl) {
        x_ = std::make_unique<XServer>();
        ::setenv("DISPLAY", x_->name().c_str(), 1);
        if (glfwInit() != GLFW_TRUE) throw std::runtime_error("no window system");
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        auto* window = glfwCreateWindow(64, 64, "frames", nullptr, nullptr);
        if (window == nullptr) throw std::runtime_error("no OpenGL context");
        glfwMakeContextCurrent(window);
        window_ = window;
    }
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

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(imgui_);
    context_.images().clear();  // textures go while their context is still there
    if (window_ != nullptr) {
        glfwDestroyWindow(static_cast<GLFWwindow*>(window_));
        glfwTerminate();
    }
}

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

std::vector<ImVec2> HeadlessUi::sweep(toolkit::App& app, ImVec2 from, ImVec2 step, int steps) {
    std::vector<ImVec2> centres;
    ImGuiID current = 0;
    ImVec2 start = from;
    for (int i = 0; i <= steps; ++i) {
        const ImVec2 at(from.x + step.x * static_cast<float>(i), from.y + step.y * static_cast<float>(i));
        ImGui::GetIO().MousePos = at;
        frame(app);
        const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredIdPreviousFrame;
        if (hovered != current) {
            if (current != 0) centres.emplace_back((start.x + at.x) / 2.0f, (start.y + at.y) / 2.0f);
            current = hovered;
            start = at;
        }
    }
    return centres;
}

std::vector<ImVec2> HeadlessUi::hoverable_items_along(toolkit::App& app, float y) {
    return sweep(app, ImVec2(0, y), ImVec2(2, 0), static_cast<int>(ImGui::GetIO().DisplaySize.x / 2));
}

std::vector<ImVec2> HeadlessUi::hoverable_items_down(toolkit::App& app, float x) {
    return sweep(app, ImVec2(x, 0), ImVec2(0, 2), static_cast<int>(ImGui::GetIO().DisplaySize.y / 2));
}

void HeadlessUi::type(toolkit::App& app, const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame(app);
    frame(app);
}

std::set<ImTextureID> HeadlessUi::pictures_drawn() const {
    std::set<ImTextureID> textures;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        for (const ImDrawCmd& command : data->CmdLists[i]->CmdBuffer) {
            if (command.TextureId != atlas && command.ElemCount > 0) textures.insert(command.TextureId);
        }
    }
    return textures;
}

std::set<ImU32> HeadlessUi::colours_drawn() const {
    std::set<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) colours.insert(vertex.col);
    }
    return colours;
}

std::string HeadlessUi::text_drawn_by(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("capture");
    ImGui::LogToClipboard();
    draw();
    ImGui::End();
    ImGui::Render();
    return ImGui::GetClipboardText();
}

}  // namespace vistamat::test

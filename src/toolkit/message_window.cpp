/*
 * Shows one text with an OK button in a small window run by run_app(). The text is copied into the
 * app object, which redraws it on each update() until OK asks the window to close.
 */
#include "toolkit/message_window.hpp"

#include <imgui.h>

#include "toolkit/window.hpp"

namespace vistamat::toolkit {

namespace {

class Message : public App {
public:
    explicit Message(std::string text) : text_(std::move(text)) {}

    void update(Context& context) override {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        // Position and size are set on every update, so the message keeps filling the window's
        // work area.
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("##message", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        // A wrap position of 0 wraps at the window's content edge, so long messages need no line
        // breaks.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text_.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        if (ImGui::Button("OK", ImVec2(96.0f * context.scale(), 0.0f))) context.handle().close();
        ImGui::End();
    }

private:
    std::string text_;
};

}  // namespace

Result<void> show_message(const std::string& title, const std::string& text, bool dark) {
    WindowOptions options;
    options.title = title;
    options.width = 460;
    options.height = 170;
    options.dark = dark;
    return run_app("Vistamat", options, [&](Context&) { return std::make_unique<Message>(text); });
}

}  // namespace vistamat::toolkit

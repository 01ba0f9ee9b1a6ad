#pragma once

// Frames of the real user interface drawn without a window or GPU: Dear
// ImGui only needs a display size and a built font atlas to lay widgets out.

#include <imgui.h>

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/app_state.hpp"
#include "toolkit/window.hpp"

namespace vistamat::test {

class XServer;

class HeadlessUi {
public:
    // With `opengl`, a hidden window on a private X server gives the frames
    // a real OpenGL context, so pictures load into textures as in the program.
    explicit HeadlessUi(bool opengl = false);
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    toolkit::Context& context() { return context_; }

    void frame(toolkit::App& app);
    // Moves the mouse there, presses and releases over three frames.
    void click(toolkit::App& app, ImVec2 position);
    void hover(toolkit::App& app, ImVec2 position);

    // Centres of the items the mouse can hover along a horizontal line,
    // left to right, found by sweeping the pointer over it.
    std::vector<ImVec2> hoverable_items_along(toolkit::App& app, float y);
    std::vector<ImVec2> hoverable_items_down(toolkit::App& app, float x);

    // Types text into the item that has the keyboard focus.
    void type(toolkit::App& app, const char* text);

    // Textures other than the font atlas drawn in the last frame.
    std::set<ImTextureID> pictures_drawn() const;

    // Every vertex colour of the last frame's draw data.
    std::set<ImU32> colours_drawn() const;

    // The text `draw` draws, as ImGui's own log captures it: emoji as their
    // atlas glyphs, a line per row of items. ImGui stops logging at the end
    // of a window, so `draw` runs alone in a full-size window of its own;
    // without a platform backend the clipboard it logs to is ImGui's own
    // string.
    std::string text_drawn_by(const std::function<void()>& draw);

private:
    std::vector<ImVec2> sweep(toolkit::App& app, ImVec2 from, ImVec2 step, int steps);

    std::unique_ptr<XServer> x_;
    void* window_ = nullptr;
    toolkit::Context context_;
    ImGuiContext* imgui_ = nullptr;
};

}  // namespace vistamat::test

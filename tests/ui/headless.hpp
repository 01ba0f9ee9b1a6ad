#pragma once

// Frames of the real user interface drawn without a window or GPU: Dear
// ImGui only needs a display size and a built font atlas to lay widgets out.

#include <imgui.h>

#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <set>
#include <optional>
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

    // Where the mouse hovers one item along a line swept 2 pixels at a time:
    // from the first point over it to the first point past it.
    struct Span {
        ImVec2 from;
        ImVec2 to;
        ImVec2 centre() const { return ImVec2((from.x + to.x) / 2.0f, (from.y + to.y) / 2.0f); }
        float length() const { return to.x - from.x + to.y - from.y; }
    };
    // The items the mouse can hover along a horizontal or vertical line,
    // left to right or top to bottom, found by sweeping the pointer over it.
    std::vector<Span> hoverable_spans_along(toolkit::App& app, float y);
    std::vector<Span> hoverable_spans_down(toolkit::App& app, float x);
    // Their centres.
    std::vector<ImVec2> hoverable_items_along(toolkit::App& app, float y);
    std::vector<ImVec2> hoverable_items_down(toolkit::App& app, float x);

    // Types text into the item that has the keyboard focus.
    void type(toolkit::App& app, const char* text);

    // Textures other than the font atlas drawn in the last frame.
    std::set<ImTextureID> pictures_drawn() const;

    // Every vertex colour of the last frame's draw data.
    std::set<ImU32> colours_drawn() const;

    // The text the last frame drew across the horizontal line at `y`, left
    // to right, read back from the atlas's glyphs (emoji as their
    // private-use characters) on any window; glyphs clipped away are not
    // read. Spaces draw nothing: a gap between glyphs, however wide, reads
    // as one space. Bold text, drawn twice a pixel apart, reads once.
    std::string text_along(float y) const;
    // The middle of the first row from the top across which `part` is
    // drawn, a point at a time; nothing when it is drawn nowhere.
    std::optional<float> row_of(const std::string& part) const;

    // The text `draw` draws, as ImGui's own log captures it: emoji as their
    // atlas glyphs, a line per row of items. ImGui stops logging at the end
    // of a window, so `draw` runs alone in a full-size window of its own;
    // without a platform backend the clipboard it logs to is ImGui's own
    // string.
    std::string text_drawn_by(const std::function<void()>& draw);

private:
    std::vector<Span> sweep(toolkit::App& app, ImVec2 from, ImVec2 step, int steps);

    std::unique_ptr<XServer> x_;
    void* window_ = nullptr;
    toolkit::Context context_;
    ImGuiContext* imgui_ = nullptr;
};

}  // namespace vistamat::test

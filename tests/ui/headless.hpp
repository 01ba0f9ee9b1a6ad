#pragma once

// Frames of the real user interface drawn without a window or GPU: Dear
// ImGui only needs a display size and a built font atlas to lay widgets out.

#include <imgui.h>

#include <asio/io_context.hpp>
#include <functional>
#include <set>
#include <vector>

#include "main/app_state.hpp"
#include "toolkit/window.hpp"

namespace vistamat::test {

class HeadlessUi {
public:
    HeadlessUi();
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

    // Every vertex colour of the last frame's draw data.
    std::set<ImU32> colours_drawn() const;

private:
    toolkit::Context context_;
    ImGuiContext* imgui_ = nullptr;
};

}  // namespace vistamat::test

#pragma once

// The folder browser alone in headless frames, as the settings draw it,
// and the operator's hands on it: rows and buttons are found by their text
// and clicked with the pointer.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pictures.hpp"
#include "toolkit/window.hpp"
#include "ui/folder_browser.hpp"
#include "ui/headless.hpp"
#include "util/path_text.hpp"
#include "util/printable.hpp"

namespace vistamat::test {

// Keeps every folder the browser gives.
class BrowserApp : public toolkit::App {
public:
    void update(toolkit::Context& context) override {
        if (auto folder = browser.show(context)) chosen.push_back(std::move(*folder));
    }

    ui::FolderBrowser browser{"Choisir le dossier Local"};
    std::vector<std::filesystem::path> chosen;
};

class BrowserTest : public ::testing::Test {
public:
    static constexpr const char* TITLE = "Choisir le dossier Local";

    void frames(int count) {
        for (int i = 0; i < count; ++i) ui_.frame(app_);
    }

    // Opens the browser at `field` and waits for what it reads there.
    void open(const std::string& field) {
        app_.browser.open(ui_.context(), field);
        settle();
    }

    bool browser_shown() { return window() != nullptr; }

    struct Line {
        float y;
        std::string text;
    };
    // The lines of text the browser's window drew, top to bottom, each at
    // the middle of its height.
    std::vector<Line> lines() {
        std::vector<Line> found;
        const ImGuiWindow* shown = window();
        if (shown == nullptr) return found;
        float top = 0.0f;
        float last = 0.0f;
        for (float y = shown->Pos.y; y < shown->Pos.y + shown->Size.y; y += 1.0f) {
            std::string text = ui_.text_along(y);
            if (!found.empty() && found.back().text == text && y - last <= 1.0f) {
                last = y;
                found.back().y = (top + last) / 2;
                continue;
            }
            if (text.empty()) continue;
            top = last = y;
            found.push_back({y, std::move(text)});
        }
        return found;
    }

    // The text of the subfolders' list, a line a row.
    std::vector<std::string> rows() {
        std::vector<std::string> found;
        const ImGuiWindow* list = subfolders();
        if (list == nullptr) return found;
        for (const Line& line : lines()) {
            if (line.y > list->Pos.y && line.y < list->Pos.y + list->Size.y) found.push_back(line.text);
        }
        return found;
    }

    ::testing::AssertionResult shows_path(const std::filesystem::path& folder) {
        const std::string expected = printable(path_text(folder));
        std::string seen;
        for (const Line& line : lines()) {
            if (line.text == expected) return ::testing::AssertionSuccess();
            seen += "\n  " + line.text;
        }
        return ::testing::AssertionFailure() << "no line " << expected << " in:" << seen;
    }

    // Clicks the list's row that reads `name`, then waits for that folder.
    void click_row(std::string_view name) {
        const ImGuiWindow* list = subfolders();
        ASSERT_NE(list, nullptr);
        const float x = list->Pos.x + ImGui::GetStyle().WindowPadding.x + 4.0f;
        const float top = list->Pos.y;
        const float bottom = list->Pos.y + list->Size.y;
        for (const ImVec2& at : ui_.hoverable_items_down(app_, x)) {
            if (at.y > top && at.y < bottom && ui_.text_along(at.y) == name) {
                ui_.click(app_, at);
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no row " << name;
    }

    // Clicks the window's button labelled `label`: of the items along its
    // row, the one whose identifier the button has.
    void click_button(std::string_view label) {
        ImGuiWindow* shown = window();
        ASSERT_NE(shown, nullptr);
        const ImGuiID id = shown->GetID(label.data(), label.data() + label.size());
        for (const Line& line : lines()) {
            if (line.text.find(label) == std::string::npos) continue;
            for (const ImVec2& at : ui_.hoverable_items_along(app_, line.y)) {
                if (at.x < shown->Pos.x || at.x > shown->Pos.x + shown->Size.x) continue;
                ui_.hover(app_, at);
                if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame != id) continue;
                ui_.click(app_, at);
                if (app_.browser.is_open()) settle();
                return;
            }
        }
        ADD_FAILURE() << "no button " << label << " to click";
    }

    // The title bar's right-most item.
    void click_close_button() {
        const ImGuiWindow* shown = window();
        ASSERT_NE(shown, nullptr);
        std::vector<ImVec2> items;
        for (const ImVec2& at : ui_.hoverable_items_along(app_, shown->Pos.y + shown->TitleBarHeight() / 2)) {
            if (at.x > shown->Pos.x && at.x < shown->Pos.x + shown->Size.x) items.push_back(at);
        }
        ASSERT_FALSE(items.empty());
        ui_.click(app_, items.back());
    }

protected:
    ImGuiWindow* window() {
        ImGuiWindow* shown = ImGui::FindWindowByName(TITLE);
        return shown != nullptr && shown->Active ? shown : nullptr;
    }

    ImGuiWindow* subfolders() {
        ImGuiWindow* shown = window();
        if (shown == nullptr) return nullptr;
        for (ImGuiWindow* child : shown->DC.ChildWindows) {
            if (std::string_view(child->Name).find("##subfolders") != std::string_view::npos) return child;
        }
        return nullptr;
    }

    // Draws frames until the window shows what was read, not "Lecture…".
    void settle() {
        const bool read = eventually([&] {
            ui_.frame(app_);
            if (subfolders() == nullptr) return false;
            for (const std::string& row : rows()) {
                if (row.starts_with("Lecture")) return false;
            }
            return true;
        });
        ASSERT_TRUE(read) << "the listing never came";
    }

    HeadlessUi ui_;
    BrowserApp app_;
};

}  // namespace vistamat::test

#include <imgui.h>

#include "ui/log_colours.hpp"
#include "ui/views.hpp"

namespace vistamat::ui {

std::optional<ImU32> log_line_colour(std::string_view line) {
    const auto has = [&](std::string_view marker) { return line.find(marker) != std::string_view::npos; };
    if (has("SUCCÈS") || has("[OK]")) return SUCCESS_COLOUR;
    if (has("ERREUR")) return ERROR_COLOUR;
    if (has("STATUS")) return STATUS_COLOUR;
    return std::nullopt;
}

void show_log_view(const Application& core) {
    ImGui::BeginChild("##log", ImVec2(0, 0));
    // Stick to the bottom unless the user has scrolled up to read.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    ImGui::PushTextWrapPos(0.0f);
    for (const auto& line : core.log_lines()) {
        const auto colour = log_line_colour(line);
        if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        if (colour) ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    if (at_end) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

}  // namespace vistamat::ui

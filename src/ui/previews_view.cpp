#include <imgui.h>

#include <algorithm>

#include "toolkit/fonts.hpp"
#include "ui/picture.hpp"
#include "ui/previews.hpp"
#include "ui/views.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat::ui {

namespace {

constexpr float INNER_MARGIN = 6.0f;
constexpr float CARD_GAP = 10.0f;
constexpr float COLUMN_GAP = 12.0f;
constexpr ImU32 ON_AIR_DOT = IM_COL32(0, 255, 0, 255);
constexpr ImU32 NOT_CONNECTED_DOT = IM_COL32(255, 0, 0, 255);
constexpr ImU32 INACTIVE_DOT = IM_COL32(128, 128, 128, 255);

ImU32 dot_colour(StreamDot::State state) {
    switch (state) {
        case StreamDot::State::OnAir: return ON_AIR_DOT;
        case StreamDot::State::NotConnected: return NOT_CONNECTED_DOT;
        case StreamDot::State::Inactive: break;
    }
    return INACTIVE_DOT;
}

std::vector<PreviewItem> preview_items(const Application& core) {
    std::vector<PreviewItem> items;
    for (const Slot slot : ALL_SLOTS) {
        const FtpProfile& profile = core.edited().profile(slot);
        items.push_back({slot, profile.FtpNom, stream_dot(core, slot),
                         core.has_preview(slot) ? preview_uri(core.station().preview(slot)) : std::string()});
    }
    return items;
}

// Dear ImGui has no bold face: the text is drawn twice, a pixel apart.
void strong_text(const std::string& text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(text.c_str());
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 1.0f, at.y), ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
}

void centred_label(const char* text, ImVec2 box) {
    const ImVec2 origin = ImGui::GetCursorPos();
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2(origin.x + (box.x - size.x) * 0.5f, origin.y + (box.y - size.y) * 0.5f));
    ImGui::TextUnformatted(text);
    ImGui::SetCursorPos(origin);
    ImGui::Dummy(box);
}

// The picture area of a card in its column: the layout's, or less when the
// column is narrower, so that the frame never runs past the column's edge.
ImVec2 card_area(const CardLayout& layout, float margin) {
    const float width = std::max(1.0f, std::min(layout.width, ImGui::GetContentRegionAvail().x - 2 * margin));
    return ImVec2(width, width * layout.height / std::max(1.0f, layout.width));
}

// Gives true when the card was clicked.
bool show_card(toolkit::Context& context, const PreviewItem& item, ImVec2 area) {
    const float scale = context.scale();
    const float margin = INNER_MARGIN * scale;
    const float frame_width = area.x + 2 * margin;
    // Centred in its column.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - frame_width) * 0.5f));
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();

    ImGui::PushID(item.slot.number());
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + margin, frame_min.y + margin));
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Text, dot_colour(item.dot.state));
    ImGui::TextUnformatted("●");
    ImGui::PopStyleColor();
    const ImVec2 dot_min = ImGui::GetItemRectMin();
    const ImVec2 dot_max = ImGui::GetItemRectMax();
    ImGui::SameLine();
    strong_text(std::to_string(item.slot.number()) + ": " + item.name);
    if (item.uri.empty()) {
        centred_label("Vide", area);
    } else {
        draw_picture(context, item.uri, area);
    }
    ImGui::EndGroup();
    const ImVec2 frame_max(frame_min.x + frame_width, ImGui::GetItemRectMax().y + margin);
    ImGui::GetWindowDrawList()->AddRect(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_Border));

    // The whole frame is the click target; the dot's words show when the
    // pointer rests on the dot.
    ImGui::SetCursorScreenPos(frame_min);
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(frame_max.x - frame_min.x, frame_max.y - frame_min.y));
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (ImGui::IsItemHovered() && pointer.x >= dot_min.x && pointer.x < dot_max.x && pointer.y >= dot_min.y &&
        pointer.y < dot_max.y) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(toolkit::with_emoji_glyphs(item.dot.tooltip).c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::Dummy(ImVec2(0.0f, CARD_GAP * scale));
    ImGui::PopID();
    return clicked;
}

}  // namespace

StreamDot stream_dot(const Application& core, Slot slot) {
    if (!config_flag(core.saved().profile(slot).FtpActif)) {
        return {StreamDot::State::Inactive, "Inactif : ce profil ne publie pas (case « Actif » décochée dans ⚙)."};
    }
    if (core.stream_connected(slot)) {
        return {StreamDot::State::OnAir, "En service : connecté au serveur, chaque image reçue est publiée."};
    }
    const std::string& failure = core.last_failure(slot);
    return {StreamDot::State::NotConnected,
            "Actif, mais pas connecté au serveur : " +
                (failure.empty() ? std::string("connexion en cours.") : "dernier échec :\n" + failure)};
}

CardLayout card_layout(float available_width) {
    CardLayout layout;
    layout.columns = available_width > 600.0f ? 2 : 1;
    const float columns = static_cast<float>(layout.columns);
    const float column = (available_width - COLUMN_GAP * (columns - 1)) / columns;
    layout.width = column - 2 * INNER_MARGIN;
    layout.height = 0.75f * layout.width;
    return layout;
}

std::string preview_uri(const std::filesystem::path& preview_file) {
    std::string path = utf8::replace_invalid(path_text(preview_file));
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file://" + path;
}

void PreviewsView::show(const Application& core, toolkit::Context& context) {
    const auto items = preview_items(core);
    ImGui::BeginChild("##previews");
    const CardLayout layout = card_layout(ImGui::GetContentRegionAvail().x / context.scale());
    const CardLayout scaled{layout.columns, layout.width * context.scale(), layout.height * context.scale()};
    if (ImGui::BeginTable("##cards", layout.columns, ImGuiTableFlags_SizingStretchSame)) {
        for (int column = 0; column < layout.columns; ++column) {
            ImGui::TableNextColumn();
            card_area_ = card_area(scaled, INNER_MARGIN * context.scale());
            for (const auto& item : items) {
                if (static_cast<int>(item.slot.index() % static_cast<std::size_t>(layout.columns)) == column) {
                    if (show_card(context, item, card_area_)) zoomed_ = item.slot;
                }
            }
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
}

}  // namespace vistamat::ui

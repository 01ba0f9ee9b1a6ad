#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "toolkit/fonts.hpp"
#include "ui/picture.hpp"
#include "ui/previews.hpp"
#include "ui/views.hpp"
#include "ui/wrapped_text.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat::ui {

namespace {

// In points. A card's frame holds its title row, the picture area under
// it and a margin all round; the title row has room for a line of the
// 15-point body face and the spacing under it.
constexpr float INNER_MARGIN = 6.0f;
constexpr float TITLE_ROW = 19.0f;
constexpr float ROW_GAP = 18.0f;
constexpr float COLUMN_GAP = 12.0f;
constexpr float ASPECT = 0.75f;  // H / W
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

// The card at `frame_min`, its picture area `area` (in pixels). Gives true
// when it was clicked.
bool show_card(toolkit::Context& context, const PreviewItem& item, ImVec2 frame_min, ImVec2 area) {
    const float scale = context.scale();
    const float margin = INNER_MARGIN * scale;
    const float picture_top = frame_min.y + margin + TITLE_ROW * scale;
    const ImVec2 frame_max(frame_min.x + area.x + 2 * margin, picture_top + area.y + margin);

    ImGui::PushID(item.slot.number());
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + margin, frame_min.y + margin));
    ImGui::PushStyleColor(ImGuiCol_Text, dot_colour(item.dot.state));
    ImGui::TextUnformatted("●");
    ImGui::PopStyleColor();
    const ImVec2 dot_min = ImGui::GetItemRectMin();
    const ImVec2 dot_max = ImGui::GetItemRectMax();
    ImGui::SameLine();
    strong_text(std::to_string(item.slot.number()) + ": " + item.name);
    // At the row's set height rather than under the text, so that the
    // cards take the room card_layout counted on.
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + margin, picture_top));
    draw_preview(context, item.uri, area);
    ImGui::GetWindowDrawList()->AddRect(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_Border));

    // The whole frame is the click target; the dot's words show when the
    // pointer rests on the dot.
    ImGui::SetCursorScreenPos(frame_min);
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(frame_max.x - frame_min.x, frame_max.y - frame_min.y));
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (ImGui::IsItemHovered() && pointer.x >= dot_min.x && pointer.x < dot_max.x && pointer.y >= dot_min.y &&
        pointer.y < dot_max.y) {
        ImGui::BeginTooltip();
        wrapped_text(toolkit::with_emoji_glyphs(item.dot.tooltip), ImGui::GetFontSize() * 30.0f);
        ImGui::EndTooltip();
    }
    ImGui::PopID();
    return clicked;
}

// The size of a card's frame, in points.
ImVec2 frame_size(const CardLayout& layout) {
    return ImVec2(layout.width + 2 * INNER_MARGIN, TITLE_ROW + layout.height + 2 * INNER_MARGIN);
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

void draw_preview(toolkit::Context& context, const std::string& uri, ImVec2 box) {
    if (!uri.empty()) {
        draw_picture(context, uri, box);
        return;
    }
    const char* text = "Vide";
    const ImVec2 origin = ImGui::GetCursorPos();
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2(origin.x + (box.x - size.x) * 0.5f, origin.y + (box.y - size.y) * 0.5f));
    ImGui::TextUnformatted(text);
    ImGui::SetCursorPos(origin);
    ImGui::Dummy(box);
}

CardLayout card_layout(float available_width, float available_height) {
    const auto rows_for = [](int columns) { return (PROFILE_COUNT + columns - 1) / columns; };
    CardLayout best;
    for (int columns = 1; columns <= PROFILE_COUNT; ++columns) {
        const int rows = rows_for(columns);
        // A column that saves no row (three for four cards) only narrows
        // them.
        if (columns > 1 && rows == rows_for(columns - 1)) continue;
        const float across = static_cast<float>(columns);
        const float down = static_cast<float>(rows);
        const float widest = (available_width - COLUMN_GAP * (across - 1)) / across - 2 * INNER_MARGIN;
        // More columns would only be narrower still.
        if (columns > 1 && widest < MIN_CARD_WIDTH) break;
        const float tallest = (available_height - ROW_GAP * (down - 1)) / down - 2 * INNER_MARGIN - TITLE_ROW;
        const float width = std::max(1.0f, std::min(widest, std::max(MIN_CARD_WIDTH, tallest / ASPECT)));
        if (width >= best.width) best = CardLayout{columns, width, ASPECT * width};
    }
    return best;
}

CardsExtent cards_extent(const CardLayout& layout) {
    const ImVec2 frame = frame_size(layout);
    const float across = static_cast<float>(layout.columns);
    const float down = static_cast<float>((PROFILE_COUNT + layout.columns - 1) / layout.columns);
    return {across * frame.x + (across - 1) * COLUMN_GAP, down * frame.y + (down - 1) * ROW_GAP};
}

std::string preview_uri(const std::filesystem::path& preview_file) {
    std::string path = utf8::replace_invalid(path_text(preview_file));
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file://" + path;
}

void PreviewsView::show(const Application& core, toolkit::Context& context) {
    const auto items = preview_items(core);
    const float scale = context.scale();
    // Laid out from the room the child is given, known before it opens,
    // rather than from what its last frame left beside a scroll bar: a
    // layout on the edge would otherwise bring the bar in one frame and
    // take it away the next.
    const ImVec2 room = ImGui::GetContentRegionAvail();
    CardLayout layout = card_layout(room.x / scale, room.y / scale);
    if (cards_extent(layout).height * scale > room.y) {
        // They scroll: laid out beside the bar.
        layout = card_layout((room.x - ImGui::GetStyle().ScrollbarSize) / scale, room.y / scale);
    }
    const CardsExtent extent = cards_extent(layout);
    const ImVec2 frame = frame_size(layout);
    // Whole pixels, as the frames' positions below, so that their lines
    // are sharp.
    const ImVec2 area(std::floor(layout.width * scale), std::floor(layout.height * scale));

    ImGui::BeginChild("##previews");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The grid centred across.
    const float left = origin.x + std::max(0.0f, std::floor((ImGui::GetContentRegionAvail().x - extent.width * scale) * 0.5f));
    for (const auto& item : items) {
        const int index = static_cast<int>(item.slot.index());
        const float column = static_cast<float>(index % layout.columns);
        const float row = static_cast<float>(index / layout.columns);
        const ImVec2 frame_min(std::floor(left + column * (frame.x + COLUMN_GAP) * scale),
                               std::floor(origin.y + row * (frame.y + ROW_GAP) * scale));
        if (show_card(context, item, frame_min, area)) zoomed_ = item.slot;
    }
    // The cards were placed where they go; the child's scrolling extent is
    // the grid's.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(extent.width * scale, extent.height * scale));
    ImGui::EndChild();
}

}  // namespace vistamat::ui

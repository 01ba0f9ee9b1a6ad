#pragma once

#include <imgui.h>

#include <optional>
#include <string_view>

namespace vistamat::ui {

inline constexpr ImU32 SUCCESS_COLOUR = IM_COL32(0, 200, 80, 255);
inline constexpr ImU32 ERROR_COLOUR = IM_COL32(220, 80, 0, 255);
inline constexpr ImU32 STATUS_COLOUR = IM_COL32(0, 180, 220, 255);

// The colour a log line is drawn in, by the markers it carries; nullopt for
// the normal text colour. Success wins over error, error over status.
std::optional<ImU32> log_line_colour(std::string_view line);

}  // namespace vistamat::ui

#pragma once

#include <imgui.h>

#include <optional>

#include "publishing/stream_event.hpp"

namespace vistamat::ui {

inline constexpr ImU32 SUCCESS_COLOUR = IM_COL32(0, 200, 80, 255);
inline constexpr ImU32 ERROR_COLOUR = IM_COL32(220, 80, 0, 255);
inline constexpr ImU32 STATUS_COLOUR = IM_COL32(0, 180, 220, 255);

// The colour a line of that severity is drawn in; nullopt for the normal
// text colour.
std::optional<ImU32> log_line_colour(Severity severity);

}  // namespace vistamat::ui

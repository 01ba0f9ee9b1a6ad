#pragma once

#include <imgui.h>

#include <optional>

#include "publishing/stream_event.hpp"

namespace vistamat::ui {

// On the dark background.
inline constexpr ImU32 SUCCESS_COLOUR = IM_COL32(0, 200, 80, 255);
inline constexpr ImU32 ERROR_COLOUR = IM_COL32(220, 80, 0, 255);
inline constexpr ImU32 STATUS_COLOUR = IM_COL32(0, 180, 220, 255);
// The same hues on the light background, darkened until they read at a
// contrast of at least 4.5:1, as the bright ones on white do not.
inline constexpr ImU32 LIGHT_SUCCESS_COLOUR = IM_COL32(0, 120, 48, 255);
inline constexpr ImU32 LIGHT_ERROR_COLOUR = IM_COL32(180, 60, 0, 255);
inline constexpr ImU32 LIGHT_STATUS_COLOUR = IM_COL32(0, 110, 140, 255);

// Whether the current style draws windows on a light background.
bool light_background();

// The colour a line of that severity is drawn in on a light or a dark
// background; nullopt for the normal text colour.
std::optional<ImU32> log_line_colour(Severity severity, bool light);
// The same for the current background.
inline std::optional<ImU32> log_line_colour(Severity severity) { return log_line_colour(severity, light_background()); }
// For the severities that have a colour.
inline ImU32 severity_colour(Severity severity) { return log_line_colour(severity).value_or(IM_COL32_WHITE); }

}  // namespace vistamat::ui

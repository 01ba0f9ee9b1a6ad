#pragma once

// The pieces one frame is made of, each drawn by a function of its own.

#include "main/app_state.hpp"
#include "toolkit/window.hpp"

namespace vistamat::ui {

// Takes every pending event off the channel into the log and the image cache.
void drain_events(AppState& state, toolkit::Context& context);

void show_top_panel(AppState& state, toolkit::Context& context, float& height);
void show_central_panel(AppState& state, toolkit::Context& context, float top);

void show_log_view(const AppState& state);
void show_previews_view(AppState& state, toolkit::Context& context);
void show_settings_view(AppState& state, toolkit::Context& context);
void show_zoom_window(AppState& state, toolkit::Context& context);
void show_confirmation_window(AppState& state, toolkit::Context& context);

// Stops the streams, shows the closing label, closes the window 2 s later.
void start_quit_sequence(AppState& state, toolkit::Context& context);

}  // namespace vistamat::ui

// The previews, settings, zoom and confirmation views are drawn by the
// next part of the window's work; until then they show nothing.

#include "ui/views.hpp"

namespace vistamat::ui {

void show_previews_view(AppState&, toolkit::Context&) {}
void show_settings_view(AppState&, toolkit::Context&) {}
void show_zoom_window(AppState&, toolkit::Context&) {}
void show_confirmation_window(AppState&, toolkit::Context&) {}

}  // namespace vistamat::ui

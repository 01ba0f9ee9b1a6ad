#pragma once

// The pieces one frame is made of. Each view keeps its own view state; the
// application's data and actions are the core's. No view touches a file,
// a socket or the runtime.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/application.hpp"
#include "toolkit/window.hpp"

namespace vistamat {

// What the central panel shows.
enum class View : std::uint8_t { Log = 0, Previews = 1, Settings = 2 };

}  // namespace vistamat

namespace vistamat::ui {

// 📡, the three view buttons, the theme and quit buttons.
class TopPanel {
public:
    View view() const { return view_; }
    void select(View view) { view_ = view; }
    // Gives the panel's height.
    float show(Application& core, toolkit::Context& context);

private:
    View view_ = View::Log;
};

void show_log_view(const Application& core);

// The four cards and the zoom window of one of them.
class PreviewsView {
public:
    std::optional<std::size_t> zoomed_stream() const { return zoomed_; }
    void show(const Application& core, toolkit::Context& context);
    void show_zoom_window(const Application& core, toolkit::Context& context);

private:
    std::optional<std::size_t> zoomed_;
};

class SettingsView {
public:
    std::size_t selected_profile() const { return selected_; }
    // True when 💾 was clicked.
    bool show(Application& core, toolkit::Context& context);

private:
    std::size_t selected_ = 1;
};

// Under the connection test: the certificate the profile's server had
// refused, with "Faire confiance à ce certificat", and its pin with "Oublier".
void show_certificate_trust(Application& core, std::size_t stream);

// "Sauvegarder et redémarrer les flux ?"
class ConfirmationWindow {
public:
    bool is_open() const { return open_; }
    void open() { open_ = true; }
    void show(Application& core);

private:
    bool open_ = false;
};

}  // namespace vistamat::ui

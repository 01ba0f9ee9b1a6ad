#pragma once

// The object the window owns: the application core and the views over it.

#include <asio/any_io_executor.hpp>

#include "app/application.hpp"
#include "toolkit/window.hpp"
#include "ui/views.hpp"

namespace vistamat {

class AppState : public toolkit::App {
public:
    // Starts the core for `station` and wires its events to wake the window.
    AppState(toolkit::Context& context, Station station, asio::any_io_executor runtime, StreamTimings timings = {});

    // One frame: events, floating windows, top panel, central panel.
    void update(toolkit::Context& context) override;

    // The title bar's close button and the session's end run the same quit
    // sequence as ❌; the window closes when it is over.
    bool close_requested(toolkit::Context& context) override;

    Application& core() { return core_; }
    const Application& core() const { return core_; }
    ui::TopPanel& top_panel() { return top_panel_; }
    ui::PreviewsView& previews() { return previews_; }
    ui::SettingsView& settings() { return settings_; }
    ui::ConfirmationWindow& confirmation() { return save_confirmation_; }
    ui::QuitPrompt& quit_confirmation() { return quit_confirmation_; }
    ui::AboutWindow& about() { return about_; }

private:
    // ❌ and the window system's close: the quit sequence, after asking
    // when edits would be lost. A signal's quit goes straight to the core.
    void request_quit();
    void show_central_panel(toolkit::Context& context, float top);

    Application core_;
    ui::TopPanel top_panel_;
    ui::LogView log_;
    ui::PreviewsView previews_;
    ui::SettingsView settings_;
    ui::ConfirmationWindow save_confirmation_{"Confirmation", "Sauvegarder et redémarrer les flux ?"};
    ui::QuitPrompt quit_confirmation_;
    ui::AboutWindow about_;
};

}  // namespace vistamat

#include "ui/app_state.hpp"

#include "ui/previews.hpp"

namespace vistamat {

using Answer = ui::ConfirmationWindow::Answer;

AppState::AppState(toolkit::Context& context, Station station, asio::any_io_executor runtime, StreamTimings timings)
    : core_(std::move(station), std::move(runtime), timings) {
    // Lines show as soon as they are sent, not at the next half-second tick.
    core_.set_wake([handle = context.handle()] { handle.wake(); });
}

void AppState::update(toolkit::Context& context) {
    const auto changes = core_.apply_events();
    for (const Slot slot : changes.previews) context.forget_image(ui::preview_uri(core_.station().preview(slot)));
    if (!changes.previews.empty()) context.request_repaint();
    if (changes.close_window) context.handle().close();
    if (changes.raise_window) context.handle().raise();

    if (previews_.zoomed_stream()) previews_.show_zoom_window(core_, context);
    about_.show(core_, context);
    if (!core_.closing()) settings_.show_folder_picker(core_, context);
    // While closing, a save would put the servers back on air, and the
    // quit is already under way.
    if (!core_.closing()) {
        if (save_confirmation_.show() == Answer::Yes) core_.save();
        switch (quit_confirmation_.show(core_)) {
            case ui::QuitPrompt::Answer::SaveAndQuit: core_.save_and_quit(); break;
            case ui::QuitPrompt::Answer::QuitWithoutSaving: core_.quit(); break;
            case ui::QuitPrompt::Answer::Cancel:
            case ui::QuitPrompt::Answer::None: break;
        }
    }
    const auto top = top_panel_.show(context);
    if (top.about) about_.open();
    if (top.quit) request_quit();
    show_central_panel(context, top.height);
    context.request_repaint_after(std::chrono::milliseconds(500));
}

bool AppState::close_requested(toolkit::Context& context) {
    request_quit();
    context.request_repaint();
    return false;
}

void AppState::request_quit() {
    if (core_.closing() || !core_.has_unsaved_edits()) {
        core_.quit();
        return;
    }
    // One question at a time: the save's would be moot.
    save_confirmation_.close();
    quit_confirmation_.open();
}

}  // namespace vistamat

/*
 * Runs one frame: waiting stream events are drained first, so that the panels drawn afterwards
 * already have the new log lines.
 */
#include <ctime>

#include "ui/views.hpp"

namespace vistamat {

namespace {

std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

void ui::drain_events(AppState& state, toolkit::Context& context) {
    for (auto got = state.event_receiver.try_receive(); got.status == EventReceiver::Status::Event;
         got = state.event_receiver.try_receive()) {
        if (const auto* preview = std::get_if<StreamEvent::PreviewUpdated>(&got.event.value)) {
            // The address depends only on the folder and the stream, so the old picture must be
            // forgotten for a new one to show.
            context.forget_image(preview_uri(state.work_dir, preview->stream));
            context.request_repaint();
        } else {
            // std::get throws for anything but a Log: another kind of event needs its own branch.
            state.log_lines.push_back(time_stamp() + " - " + std::get<StreamEvent::Log>(got.event.value).text);
        }
        if (state.log_lines.size() > LOG_CAPACITY) state.log_lines.pop_front();
    }
}

void AppState::update(toolkit::Context& context) {
    ui::drain_events(*this, context);
    if (zoomed_stream) ui::show_zoom_window(*this, context);
    if (confirm_open) ui::show_confirmation_window(*this, context);
    float top = 0.0f;
    ui::show_top_panel(*this, context, top);
    ui::show_central_panel(*this, context, top);
    // Even without input, another frame comes to drain the events received meanwhile.
    context.request_repaint_after(std::chrono::milliseconds(500));
}

}  // namespace vistamat

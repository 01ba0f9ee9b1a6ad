#include "ui/app_state.hpp"

#include "ui/previews.hpp"

namespace vistamat {

AppState::AppState(toolkit::Context& context, Station station, asio::any_io_executor runtime, StreamTimings timings)
    : core_(std::move(station), std::move(runtime), timings) {
    // Lines show as soon as they are sent, not at the next half-second tick.
    core_.set_wake([handle = context.handle()] { handle.wake(); });
}

void AppState::update(toolkit::Context& context) {
    const auto changes = core_.apply_events();
    for (const std::size_t stream : changes.previews) context.forget_image(ui::preview_uri(core_.station().preview(stream)));
    if (!changes.previews.empty()) context.request_repaint();
    if (changes.close_window) context.handle().close();

    if (previews_.zoomed_stream()) previews_.show_zoom_window(core_, context);
    // While closing, a save would put the servers back on air.
    if (confirmation_.is_open() && !core_.closing()) confirmation_.show(core_);
    const float top = top_panel_.show(core_, context);
    show_central_panel(context, top);
    context.request_repaint_after(std::chrono::milliseconds(500));
}

bool AppState::close_requested(toolkit::Context& context) {
    core_.quit();
    context.request_repaint();
    return false;
}

}  // namespace vistamat

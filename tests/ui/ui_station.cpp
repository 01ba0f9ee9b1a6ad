/*
 * Builds the window state that frame tests start from. The constructor and start_afresh() share
 * start(), which writes any config before AppState is made; tests then choose when the runtime
 * runs and when frames are drawn.
 */
#include "ui/ui_station.hpp"

#include "support/log_lines.hpp"
#include "support/station_config.hpp"

namespace vistamat::test {

UiStation::UiStation(Options options)
    : options_(std::move(options)), folder_(std::make_unique<TempDir>()), ui_(options_.opengl) {
    start();
}

void UiStation::start() {
    if (options_.config) write_station_config(folder(), options_.config(folder()));
    state_ = std::make_unique<AppState>(ui_.context(), station(), runtime_.get_executor(), options_.timings);
}

Station UiStation::station() const {
    if (!options_.user_files) return Station::at(folder()).value();
    // An empty path is passed through, since joining it would name the folder itself; an absolute
    // one replaces the folder in operator/.
    const auto in_station = [&](const std::filesystem::path& file) { return file.empty() ? file : folder() / file; };
    return Station::at(folder(), UserFiles{in_station(options_.user_files->pin_file),
                                           in_station(options_.user_files->autostart_file)})
        .value();
}

void UiStation::start_afresh() {
    state_.reset();
    folder_ = std::make_unique<TempDir>();
    start();
}

void UiStation::frames(int count) {
    for (int i = 0; i < count; ++i) ui_.frame(*state_);
}

void UiStation::settle(int count) {
    // An io_context that ran out of work stays stopped, and poll() would then return without
    // running anything.
    runtime_.restart();
    runtime_.poll();
    frames(count);
}

std::size_t UiStation::lines_with(std::string_view part) const {
    return test::lines_with(state_->core().log_lines(), part);
}

bool UiStation::logged(std::string_view part) {
    return run_until([&] { return lines_with(part) > 0; });
}

}  // namespace vistamat::test

#pragma once

// What the frame-drawing tests start from: a station folder, the runtime
// its streams run on, the headless window, and the window's state built on
// them as the program builds it at start.

#include <asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/station.hpp"
#include "config/config.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_state.hpp"
#include "ui/headless.hpp"

namespace vistamat::test {

class UiStation {
public:
    struct Options {
        // Frames drawn with a real OpenGL context, so that pictures become
        // textures as in the program.
        bool opengl = false;
        // The user's pin file and autostart entry. A relative path is taken
        // inside the station folder, so that the tester's own files are not
        // touched; an absolute one is kept, an empty one stays empty. Unset:
        // the current user's, found as the program finds them.
        std::optional<UserFiles> user_files = std::nullopt;
        // The station's Config.xml, written before the program reads it;
        // given the station folder, for the paths that lie in it. Unset: no
        // Config.xml, so four inactive streams.
        std::function<Config(const std::filesystem::path& folder)> config = nullptr;
        StreamTimings timings = {};
    };

    explicit UiStation(Options options);
    UiStation(const UiStation&) = delete;
    UiStation& operator=(const UiStation&) = delete;

    const std::filesystem::path& folder() const { return folder_->path(); }
    // The streams' runtime: nothing runs on it unless the test runs it.
    asio::io_context& runtime() { return runtime_; }
    HeadlessUi& ui() { return ui_; }
    AppState& state() { return *state_; }

    // The station as the program is given it, for another AppState on the
    // same folder and user files: the program started again.
    Station station() const;

    // Ends the window's state and starts a new one in a new, empty station
    // folder with the same options. The window, and its display size, stay.
    void start_afresh();

    void frames(int count);

    // Runs what the core handed to the runtime and is ready now (a save, the
    // streams' first steps), then draws `count` frames to take in what it
    // reported.
    void settle(int count);

    // Runs the runtime in 20 ms slices, drawing a frame after each, until
    // `done` holds; false when it still does not after 30 s.
    template <class Done>
    bool run_until(Done done) {
        return eventually([&] {
            runtime_.restart();
            runtime_.run_for(std::chrono::milliseconds(20));
            ui_.frame(*state_);
            return done();
        });
    }

    // The log's lines that contain `part`.
    std::size_t lines_with(std::string_view part) const;
    // Runs until a line that contains `part` is in the log.
    bool logged(std::string_view part);

private:
    void start();

    Options options_;
    // The state goes first, writing its log's last lines into the folder;
    // the folder goes last.
    std::unique_ptr<TempDir> folder_;
    asio::io_context runtime_;
    HeadlessUi ui_;
    std::unique_ptr<AppState> state_;
};

}  // namespace vistamat::test

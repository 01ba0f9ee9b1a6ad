#pragma once

// A private X server (Xvfb) for tests and benchmarks that run the real
// program, with the few Xlib calls they need: find a window by its title,
// ask it to close as a window manager would, take its picture.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/ftp_server.hpp"

struct _XDisplay;  // Xlib's Display, kept out of the tests: its macros clash with GoogleTest

namespace vistamat::test {

using WindowId = unsigned long;

struct Rgb {
    int r = 0, g = 0, b = 0;
};
using Picture = std::vector<std::vector<Rgb>>;

class XServer {
public:
    // Throws std::runtime_error when Xvfb does not start.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& name() const { return name_; }

    // The mapped top-level window with this title.
    std::optional<WindowId> find_window(const std::string& title,
                                        std::chrono::seconds limit = std::chrono::seconds(30));
    // Width and height of a window.
    std::pair<int, int> size_of(WindowId window);

    // What a window manager's close button sends.
    void ask_to_close(WindowId window);

    Picture screenshot(WindowId window, int width, int height);

private:
    ChildProcess process_;
    std::string name_;
    _XDisplay* display_ = nullptr;
};

// Pixels of rows [top, bottom) that `matches` picks.
int count_pixels(const Picture& pixels, int top, int bottom, bool (*matches)(const Rgb&));

// Kept beside the test's output so a person can look at it.
void save_ppm(const Picture& pixels, const std::filesystem::path& path);

}  // namespace vistamat::test

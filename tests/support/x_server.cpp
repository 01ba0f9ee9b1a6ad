/*
 * Starts an Xvfb for one test and drives the windows on it through a single Xlib connection. The
 * server chooses its own display number and reports it, and the constructor connects to it before
 * returning. find_window() yields the id that the other calls take. A screenshot becomes rows of
 * Rgb values, which count_pixels() and save_ppm() work on without X.
 */
#include "support/x_server.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vistamat::test {

// Xvfb picks a free display and writes its number to descriptor 1, the captured stdout, so servers
// running side by side do not collide. Without -noreset it would reset itself whenever its last
// client left.
XServer::XServer()
    : process_({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
               ChildProcess::Options{.capture_stdout = true, .killed_with_parent = true}) {
    const auto number = process_.read_line(std::chrono::seconds(20));
    if (!number) throw std::runtime_error("Xvfb did not start");
    // Xvfb prints the bare number: "7" becomes the display name ":7".
    name_ = ":" + *number;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + name_);
}

XServer::~XServer() {
    // Runs before process_ is destroyed, so the connection closes while its server is still there.
    if (display_ != nullptr) XCloseDisplay(display_);
}

// Looks every 20 ms until the limit passes, as the program under test may take a while to show its
// window. Only direct children of the root are searched, and the title must match exactly. A limit
// of zero returns nullopt without looking.
std::optional<WindowId> XServer::find_window(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(display_, children[i], &name) && name != nullptr) {
                // A window can carry its title before it is on screen; waiting for IsViewable
                // keeps callers from photographing it too early.
                if (title == name && XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        if (children != nullptr) XFree(children);
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::pair<int, int> XServer::size_of(WindowId window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.width, attributes.height};
}

void XServer::ask_to_close(WindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. The flush is
    // needed because nothing here waits for a reply that would push the request out.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

Picture XServer::screenshot(WindowId window, int width, int height) {
    Display* display = display_;
    Picture pixels(static_cast<std::size_t>(height), std::vector<Rgb>(static_cast<std::size_t>(width)));
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // The result is then an all-black picture of the size asked for, so callers can index it
    // either way.
    if (image == nullptr) return pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Reads the pixel as 0xRRGGBB, which fits the 24-bit screen set up above: 0x336699
            // gives r 51, g 102, b 153.
            const unsigned long p = XGetPixel(image, x, y);
            pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = {
                static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
        }
    }
    XDestroyImage(image);
    return pixels;
}

int count_pixels(const Picture& pixels, int top, int bottom, bool (*matches)(const Rgb&)) {
    int count = 0;
    // Rows outside the picture are skipped: for 100 rows, top -5 and bottom 200 count rows 0 to
    // 99. A bottom at or above top counts nothing.
    for (int y = std::max(0, top); y < bottom && y < static_cast<int>(pixels.size()); ++y) {
        for (const Rgb& p : pixels[static_cast<std::size_t>(y)]) count += matches(p) ? 1 : 0;
    }
    return count;
}

void save_ppm(const Picture& pixels, const std::filesystem::path& path) {
    if (pixels.empty()) return;
    std::ofstream out(path, std::ios::binary);
    // The header takes its width from the first row, so all rows must be equally long. An empty
    // picture has no first row and writes no file.
    out << "P6\n" << pixels[0].size() << " " << pixels.size() << "\n255\n";
    for (const auto& row : pixels) {
        for (const Rgb& p : row) out << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
    }
}

}  // namespace vistamat::test

#pragma once

// Runs one window: GLFW for the window and events, Dear ImGui for the
// widgets, OpenGL 3 to draw (OpenGL ES 3 where desktop OpenGL 3 is missing).
// The loop sleeps until the earliest repaint request, an input event or a
// wake-up from another thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "toolkit/fonts.hpp"
#include "toolkit/image_cache.hpp"
#include "util/result.hpp"

namespace vistamat::toolkit {

struct WindowOptions {
    std::string title;
    int width = 800;   // logical points
    int height = 600;  // logical points
    bool dark = true;
};

class App;

// What another thread may do with the window: wake its loop or close it.
// Copies share one window; once the window is gone both do nothing.
class WindowHandle {
public:
    WindowHandle();
    void wake() const;
    void close() const;
    bool close_requested() const;
    // Brings the window forward: restored if minimised, shown, focused
    // (or, where the window manager refuses focus to a program, flagged
    // for the user's attention).
    void raise() const;
    bool take_raise_request() const;

private:
    friend class Context;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The application's view of the toolkit during a frame. Everything but the
// handle belongs to the GUI thread.
class Context {
public:
    // Without a window, for tests that draw frames headless.
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    WindowHandle handle() const { return handle_; }

    void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
    void request_repaint_after(std::chrono::milliseconds delay);
    // The earliest repaint asked for since the last frame, cleared by it.
    std::optional<std::chrono::steady_clock::time_point> take_repaint();

    ImageCache& images() { return images_; }
    void forget_image(const std::string& uri) { images_.forget(uri); }

    const Fonts& fonts() const { return fonts_; }
    void set_fonts(Fonts fonts) { fonts_ = fonts; }

    bool dark() const { return dark_; }
    // Replaces the visuals with Dear ImGui's standard dark or light set.
    void set_dark(bool dark);

    // Scale of logical points to pixels on the window's monitor.
    float scale() const { return scale_; }

    // Set when desktop OpenGL 3 was refused and the window draws with
    // OpenGL ES instead: which, and why the others were refused.
    const std::optional<std::string>& drawing_fallback() const { return drawing_fallback_; }

    // Set when the fonts could not be loaded, saying why: the window then
    // draws with Dear ImGui's own small font, which stops at Latin-1 and
    // has no emoji.
    const std::optional<std::string>& font_failure() const { return font_failure_; }

private:
    friend Result<void> run_app(const std::string&, const WindowOptions&,
                                const std::function<std::unique_ptr<App>(Context&)>&);
    void attach(void (*wake)());
    void detach();

    WindowHandle handle_;
    std::optional<std::chrono::steady_clock::time_point> repaint_;
    ImageCache images_;
    Fonts fonts_;
    bool dark_ = true;
    float scale_ = 1.0f;
    std::optional<std::string> drawing_fallback_;
    std::optional<std::string> font_failure_;
};

class App {
public:
    virtual ~App() = default;
    virtual void update(Context& context) = 0;
    // The window system asks to close the window. True closes it now;
    // false keeps it open, and the application closes it later through
    // WindowHandle::close.
    virtual bool close_requested(Context&) { return true; }
};

// Opens the window, calls `create` once the window and its OpenGL context
// exist, calls the application's update for every frame, and returns when
// the window has closed (by the window system, if the application agrees,
// or through WindowHandle::close).
// The application is destroyed before the window. Fails with the window
// system's own description when no window or context can be had.
Result<void> run_app(const std::string& application_name, const WindowOptions& options,
                     const std::function<std::unique_ptr<App>(Context&)>& create);

}  // namespace vistamat::toolkit

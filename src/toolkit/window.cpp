#include "toolkit/window.hpp"

#include "toolkit/session_end.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <GL/gl.h>
#include <algorithm>
#include <atomic>
#include <thread>

namespace vistamat::toolkit {

namespace {

constexpr float BODY_POINTS = 15.0f;
constexpr float LARGE_POINTS = 32.0f;
// Above the application's own quit limit (10 s), so that the application
// decides; this only bounds one that never closes.
constexpr std::chrono::seconds SESSION_END_LIMIT{15};

// GLFW reports errors through a callback; the last one explains a failure.
std::string& last_glfw_error() {
    static std::string error;
    return error;
}

void remember_glfw_error(int code, const char* description) {
    last_glfw_error() = std::string(description != nullptr ? description : "unknown GLFW error") + " (GLFW error " +
                        std::to_string(code) + ")";
}

Error glfw_failure(std::string_view what) {
    const std::string& detail = last_glfw_error();
    return Error{std::string(what) + (detail.empty() ? "" : ": " + detail)};
}

// What the window may draw with, in the order tried. Desktop OpenGL 3.0 is
// what every PC driver offers; a Raspberry Pi's (Mesa's v3d under Debian 12)
// offers desktop OpenGL 2.1 only, but OpenGL ES 3.1. The ImGui back end
// draws with the same calls on both, given the ES shading language. GLFW
// asks the X server's GLX for an ES context first, then EGL, which some
// drivers offer ES through only.
struct Renderer {
    const char* name;
    int client_api;
    int creation_api;
    const char* shading_language;
};
constexpr Renderer RENDERERS[] = {
    {"OpenGL 3.0", GLFW_OPENGL_API, GLFW_NATIVE_CONTEXT_API, "#version 130"},
    {"OpenGL ES 3.0", GLFW_OPENGL_ES_API, GLFW_NATIVE_CONTEXT_API, "#version 300 es"},
    {"OpenGL ES 3.0 (EGL)", GLFW_OPENGL_ES_API, GLFW_EGL_CONTEXT_API, "#version 300 es"},
};

}  // namespace

// glfwPostEmptyEvent may be called from any thread, but only while GLFW is
// initialised: the lock keeps a close from racing the shutdown.
struct WindowHandle::Shared {
    std::mutex mutex;
    void (*wake)() = nullptr;
    std::atomic<bool> close_requested{false};
    std::atomic<bool> raise_requested{false};
};

WindowHandle::WindowHandle() : shared_(std::make_shared<Shared>()) {}

void WindowHandle::wake() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->wake != nullptr) shared_->wake();
}

void WindowHandle::close() const {
    shared_->close_requested = true;
    wake();
}

bool WindowHandle::close_requested() const { return shared_->close_requested; }

void WindowHandle::raise() const {
    shared_->raise_requested = true;
    wake();
}

bool WindowHandle::take_raise_request() const { return shared_->raise_requested.exchange(false); }

// A decoded picture wakes the loop, which then draws it.
Context::Context() : images_([handle = handle_] { handle.wake(); }) {}
Context::~Context() { detach(); }

void Context::attach(void (*wake)()) {
    std::lock_guard lock(handle_.shared_->mutex);
    handle_.shared_->wake = wake;
}

void Context::detach() {
    std::lock_guard lock(handle_.shared_->mutex);
    handle_.shared_->wake = nullptr;
}

void Context::request_repaint_after(std::chrono::milliseconds delay) {
    const auto when = std::chrono::steady_clock::now() + delay;
    if (!repaint_ || when < *repaint_) repaint_ = when;
}

std::optional<std::chrono::steady_clock::time_point> Context::take_repaint() {
    return std::exchange(repaint_, std::nullopt);
}

void Context::set_dark(bool dark) {
    dark_ = dark;
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiStyle style;
    if (dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
    }
    style.ScaleAllSizes(scale_);
    ImGui::GetStyle() = style;
}

namespace {

// Owns GLFW, the window, the ImGui context and its back ends, in the order
// they must be torn down.
class Session {
public:
    ~Session() {
        if (opengl_ready_) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_ready_) ImGui_ImplGlfw_Shutdown();
        if (imgui_ != nullptr) ImGui::DestroyContext(imgui_);
        if (window_ != nullptr) glfwDestroyWindow(window_);
        if (initialised_) glfwTerminate();
    }

    Result<void> open(const std::string& application_name, const WindowOptions& options) {
        glfwSetErrorCallback(remember_glfw_error);
        if (glfwInit() != GLFW_TRUE) return glfw_failure("cannot initialise the window system");
        initialised_ = true;
        std::string refusals;
        for (const Renderer& renderer : RENDERERS) {
            last_glfw_error().clear();
            window_ = create_window(application_name, options, renderer);
            if (window_ != nullptr) {
                renderer_ = &renderer;
                break;
            }
            const std::string why = last_glfw_error().empty() ? "refused" : last_glfw_error();
            refusals += (refusals.empty() ? "" : "; ") + std::string(renderer.name) + ": " + why;
        }
        if (window_ == nullptr) return Error{"cannot open the window: " + refusals};
        if (renderer_ != &RENDERERS[0]) fallback_ = std::string(renderer_->name) + " (" + refusals + ")";
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);

        imgui_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // nothing remembered between runs
        ImGui::GetIO().LogFilename = nullptr;
        glfw_ready_ = ImGui_ImplGlfw_InitForOpenGL(window_, true);
        opengl_ready_ = glfw_ready_ && ImGui_ImplOpenGL3_Init(renderer_->shading_language);
        if (!opengl_ready_) return Error{"cannot set up " + std::string(renderer_->name) + " drawing"};
        return {};
    }

    // Set when the window draws with another API than desktop OpenGL 3:
    // which one, and why the ones before it were refused.
    const std::optional<std::string>& fallback() const { return fallback_; }

    GLFWwindow* window() const { return window_; }

private:
    static GLFWwindow* create_window(const std::string& application_name, const WindowOptions& options,
                                     const Renderer& renderer) {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, renderer.client_api);
        glfwWindowHint(GLFW_CONTEXT_CREATION_API, renderer.creation_api);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
        glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
        glfwWindowHint(GLFW_SAMPLES, 0);
        glfwWindowHint(GLFW_DEPTH_BITS, 0);
        glfwWindowHint(GLFW_STENCIL_BITS, 0);
        glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);  // sizes are logical points
        glfwWindowHintString(GLFW_X11_CLASS_NAME, application_name.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, application_name.c_str());
        return glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    }

    bool initialised_ = false;
    const Renderer* renderer_ = nullptr;
    std::optional<std::string> fallback_;
    GLFWwindow* window_ = nullptr;
    ImGuiContext* imgui_ = nullptr;
    bool glfw_ready_ = false;
    bool opengl_ready_ = false;
};

void draw_frame(GLFWwindow* window, App& app, Context& context) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.update(context);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

}  // namespace

Result<void> run_app(const std::string& application_name, const WindowOptions& options,
                     const std::function<std::unique_ptr<App>(Context&)>& create) {
    Session session;
    if (auto opened = session.open(application_name, options); !opened) return opened;
    GLFWwindow* window = session.window();

    Context context;
    context.drawing_fallback_ = session.fallback();
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    context.scale_ = std::max(1.0f, scale_x);
    auto fonts = load_fonts(*ImGui::GetIO().Fonts, BODY_POINTS * context.scale_, LARGE_POINTS * context.scale_);
    if (fonts) {
        context.set_fonts(fonts.value());
    } else {
        context.font_failure_ = fonts.error();
    }
    context.set_dark(options.dark);
    context.attach(&glfwPostEmptyEvent);

    std::unique_ptr<App> app = create(context);
    context.request_repaint();
    // Dear ImGui measures a new window in its first frame and shows it in
    // the next: without quick frames at the start, an idle program would
    // show an empty window until its next timed repaint.
    int settling_frames = 4;
    // The window system's close (the title bar's button, the session
    // ending) is a request the application may answer later: it closes
    // through WindowHandle::close once it is ready.
    const auto window_system_close = [&] {
        if (!app) return true;
        if (glfwWindowShouldClose(window) == GLFW_FALSE) return false;
        if (app->close_requested(context)) return true;
        glfwSetWindowShouldClose(window, GLFW_FALSE);
        context.request_repaint();
        return false;
    };
    const auto finish = [&] {
        // Wake-ups from other threads stop before the window goes.
        context.detach();
        app.reset();
        context.images().clear();  // while the OpenGL context still exists
    };
    // The session's end cannot wait for the loop: the process may be ended
    // as soon as the message is answered. The application hears it as a
    // close; frames are drawn here until it closes the window (its own quit
    // limit, with a bound of ours should it never do so), and it is
    // destroyed before the answer, so that what it writes on its way out
    // is written.
    const SessionEndWatch session_end(window, [&] {
        if (!app) return;
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        if (!window_system_close()) {
            const auto limit = std::chrono::steady_clock::now() + SESSION_END_LIMIT;
            while (!context.handle().close_requested() && std::chrono::steady_clock::now() < limit) {
                draw_frame(window, *app, context);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        finish();
    });
    while (!window_system_close() && !context.handle().close_requested()) {
        const auto due = context.take_repaint();
        const auto now = std::chrono::steady_clock::now();
        if (!due) {
            glfwWaitEvents();
        } else if (*due > now) {
            glfwWaitEventsTimeout(std::chrono::duration<double>(*due - now).count());
        } else {
            glfwPollEvents();
        }
        if (window_system_close() || context.handle().close_requested()) break;
        const bool woken_by_input = !due || std::chrono::steady_clock::now() < *due;
        draw_frame(window, *app, context);
        if (context.handle().take_raise_request()) {
            if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) glfwRestoreWindow(window);
            glfwShowWindow(window);
            glfwFocusWindow(window);
            glfwRequestWindowAttention(window);
        }
        // A click takes effect over the next frames (release, then the window
        // it opens, which Dear ImGui sizes before showing): a few quick
        // frames after any input keep the answer immediate. A held button
        // keeps frames coming while it is held.
        if (woken_by_input) settling_frames = 4;
        if (settling_frames > 0 || ImGui::IsAnyItemActive()) {
            settling_frames = std::max(0, settling_frames - 1);
            context.request_repaint_after(std::chrono::milliseconds(16));
        }
    }
    if (app) finish();
    return {};
}

}  // namespace vistamat::toolkit

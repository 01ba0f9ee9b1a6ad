#pragma once

// The end of the desktop session, where the window system tells the window
// rather than the process. On Linux the session's end reaches the program
// as a signal (engine/quit_signals.hpp) and nothing is watched here. On
// Windows it is a message to the window (WM_ENDSESSION) that GLFW does not
// handle, and the session ends, the program with it, as soon as the
// window procedure returns: `end` runs inside it, so the session waits for
// whatever `end` finishes.

#include <functional>

struct GLFWwindow;

namespace vistamat::toolkit {

class SessionEndWatch {
public:
    // One watch per window, made and destroyed on the GUI thread.
    SessionEndWatch(GLFWwindow* window, std::function<void()> end);
    ~SessionEndWatch();
    SessionEndWatch(const SessionEndWatch&) = delete;
    SessionEndWatch& operator=(const SessionEndWatch&) = delete;

private:
    GLFWwindow* window_;
    std::function<void()> end_;
};

}  // namespace vistamat::toolkit

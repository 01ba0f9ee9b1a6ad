#include "toolkit/session_end.hpp"

#include <utility>

namespace vistamat::toolkit {

// The session's end arrives as SIGTERM or SIGHUP, which the runtime turns
// into the same quit as the close button.
SessionEndWatch::SessionEndWatch(GLFWwindow* window, std::function<void()> end)
    : window_(window), end_(std::move(end)) {}

SessionEndWatch::~SessionEndWatch() = default;

}  // namespace vistamat::toolkit

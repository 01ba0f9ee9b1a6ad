#include <windows.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <utility>

#include "toolkit/session_end.hpp"

namespace vistamat::toolkit {
namespace {

// The watch and the procedure it stands in front of, kept as properties of
// the window: the procedure gets nothing but the handle, and GLFW owns the
// window's user data.
constexpr const wchar_t* kWatchProperty = L"VistamatSessionEnd";
constexpr const wchar_t* kProcedureProperty = L"VistamatSessionEndNext";

LRESULT CALLBACK watch_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* end = static_cast<std::function<void()>*>(::GetPropW(hwnd, kWatchProperty));
    auto next = reinterpret_cast<WNDPROC>(::GetPropW(hwnd, kProcedureProperty));
    // WM_QUERYENDSESSION is left to the default, which agrees: another
    // program may still cancel the end, and the station stays on air until
    // WM_ENDSESSION says it is final.
    if (message == WM_ENDSESSION && wparam != FALSE && end != nullptr && *end) {
        (*end)();
        return 0;
    }
    return ::CallWindowProcW(next, hwnd, message, wparam, lparam);
}

}  // namespace

SessionEndWatch::SessionEndWatch(GLFWwindow* window, std::function<void()> end)
    : window_(window), end_(std::move(end)) {
    HWND hwnd = ::glfwGetWin32Window(window_);
    if (hwnd == nullptr) return;
    const auto previous = ::GetWindowLongPtrW(hwnd, GWLP_WNDPROC);
    ::SetPropW(hwnd, kWatchProperty, &end_);
    ::SetPropW(hwnd, kProcedureProperty, reinterpret_cast<HANDLE>(previous));
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&watch_procedure));
}

SessionEndWatch::~SessionEndWatch() {
    HWND hwnd = ::glfwGetWin32Window(window_);
    if (hwnd == nullptr) return;
    if (auto next = ::GetPropW(hwnd, kProcedureProperty)) {
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
    }
    ::RemovePropW(hwnd, kProcedureProperty);
    ::RemovePropW(hwnd, kWatchProperty);
}

}  // namespace vistamat::toolkit

#include "toolkit/desktop_theme.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace vistamat::toolkit {
namespace {

// Both the call's own timeout and the longest the caller waits for the
// whole exchange, connecting included.
constexpr std::chrono::milliseconds patience{500};

// Where GLib itself would look, minus its last resort: with no bus
// announced it would start one through dbus-launch, a process and an X11
// session bus left behind just to learn a colour preference.
std::optional<std::string> session_bus_address() {
    const char* announced = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (announced != nullptr && *announced != '\0') return std::string(announced);
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || *runtime_dir == '\0') return std::nullopt;
    const std::string socket = std::string(runtime_dir) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
    g_autofree gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    return "unix:path=" + std::string(escaped);
}

// The deprecated Read wraps the value in one variant more than its
// signature says (ReadOne does not); either way a uint32 is inside.
ColorScheme scheme_of(GVariant* reply) {
    g_autoptr(GVariant) outer = g_variant_get_child_value(reply, 0);
    g_autoptr(GVariant) value = g_variant_get_variant(outer);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return ColorScheme::NoPreference;
    switch (g_variant_get_uint32(value)) {
        case 1: return ColorScheme::Dark;
        case 2: return ColorScheme::Light;
        default: return ColorScheme::NoPreference;
    }
}

ColorScheme ask_portal(const std::string& address) {
    g_autoptr(GError) error = nullptr;
    // A connection of our own rather than GLib's shared one: the shared one
    // ends the process if the bus goes away, and it would outlive this
    // question for nothing.
    g_autoptr(GDBusConnection) connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) return ColorScheme::NoPreference;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(patience.count()), nullptr, &error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    if (reply == nullptr) return ColorScheme::NoPreference;
    return scheme_of(reply);
}

}  // namespace

ColorScheme desktop_color_scheme() {
    const auto address = session_bus_address();
    if (!address) return ColorScheme::NoPreference;
    // Connecting has no timeout of its own: a bus that accepts and then
    // stays silent would hold the caller indefinitely. So the question is
    // put on a thread of its own, left to finish alone if it takes too long.
    auto answer = std::make_shared<std::promise<ColorScheme>>();
    auto future = answer->get_future();
    try {
        std::thread([answer, address = *address] { answer->set_value(ask_portal(address)); }).detach();
    } catch (const std::system_error&) {
        return ColorScheme::NoPreference;
    }
    if (future.wait_for(patience) != std::future_status::ready) return ColorScheme::NoPreference;
    return future.get();
}

}  // namespace vistamat::toolkit

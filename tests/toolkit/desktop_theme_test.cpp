#include "toolkit/desktop_theme.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"

namespace vistamat::toolkit {

// Lets a failed EXPECT_EQ name the scheme. A value outside the three falls through the switch and
// prints as a number, such as ColorScheme(7).
static std::ostream& operator<<(std::ostream& out, ColorScheme scheme) {
    switch (scheme) {
        case ColorScheme::NoPreference: return out << "NoPreference";
        case ColorScheme::Dark: return out << "Dark";
        case ColorScheme::Light: return out << "Light";
    }
    return out << "ColorScheme(" << static_cast<int>(scheme) << ")";
}

namespace {

// Sets or removes an environment variable until the end of the scope.
class ScopedEnv {
public:
    // The old value is copied, because the pointer from getenv may not survive the setenv that
    // follows. The name is kept only as a pointer and must outlive the object; the tests pass
    // literals. nullopt removes the variable, which is not the same as setting it to an empty
    // string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again rather than left empty.
        if (previous_) ::setenv(name_, previous_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(DesktopColorScheme, WithoutASessionBusThereIsNoPreference) {
    // A folder that exists but holds no socket, so the paths below are well formed and lead
    // nowhere.
    const test::TempDir empty;
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<std::string> runtime_dir;
    };
    const Case cases[] = {
        {"address of a socket that is not there", "unix:path=" + (empty / "no-bus").string(), empty.path().string()},
        {"address that is not an address", "nonsense", std::nullopt},
        // GLib would start a bus through dbus-launch here.
        {"no address, no bus in the runtime folder", std::nullopt, empty.path().string()},
        {"no address, no runtime folder", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both guards end with each round of the loop, so a case starts from the real environment
        // and not from the case before it.
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
        EXPECT_EQ(desktop_color_scheme(), ColorScheme::NoPreference);
    }
}

// A dbus-daemon of the test's own, listening on <folder>/bus.
class PrivateBus {
public:
    // Writes a configuration, starts the daemon and returns only once it accepts connections, so
    // tests need no waiting of their own.
    PrivateBus() {
        const auto config = folder_ / "bus.conf";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the daemon reads it. No service folders are listed, so the daemon cannot
        // start a real portal when someone calls its name.
        std::ofstream(config) << "<busconfig>\n"
                                 "  <type>session</type>\n"
                                 "  <listen>unix:path="
                              << (folder_ / "bus").string()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        process_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + config.string(),
                                                  "--print-address"},
                         test::ChildProcess::Options{.capture_stdout = true,
                                                     .killed_with_parent = true,
                                                     // Its notices (a root without the right to raise
                                                     // its file limit) stay out of the test output.
                                                     .output_file = folder_ / "bus.log"});
        // Printed once it listens.
        const auto line = process_->read_line(std::chrono::seconds(20));
        // No line within 20 s, or an empty one, counts as a failed start.
        if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start: " + process_->describe_exit());
        // Taken as the daemon prints it, which may add a guid to the configured path.
        address_ = *line;
    }

    const std::string& address() const { return address_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    test::TempDir folder_;
    // Declared after folder_ and so destroyed before it: the folder holds the socket and the log
    // of this process.
    std::optional<test::ChildProcess> process_;
    std::string address_;
};

// GDBus checks incoming calls against this description and turns away other methods or argument
// types itself, so the handler can count on getting two strings.
constexpr const char* portal_interface_xml =
    "<node>"
    "  <interface name='org.freedesktop.portal.Settings'>"
    "    <method name='Read'>"
    "      <arg type='s' name='namespace' direction='in'/>"
    "      <arg type='s' name='key' direction='in'/>"
    "      <arg type='v' name='value' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// Stands in for xdg-desktop-portal on a bus: its Settings.Read knows one
// setting, org.freedesktop.appearance color-scheme, and answers it with
// what the test chose. Serves on a thread of its own running a GMainContext.
class FakePortal {
public:
    // Connects, registers the object, takes the portal's name and only then starts the thread.
    // Calls that arrive before the loop runs wait in context_. Each step throws on failure.
    explicit FakePortal(const std::string& address) {
        g_autoptr(GError) error = nullptr;
        // A connection of its own rather than GLib's shared session bus, so it cannot be mixed up
        // with the one the code under test may use.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) throw std::runtime_error(std::string("cannot connect: ") + error->message);
        node_ = g_dbus_node_info_new_for_xml(portal_interface_xml, &error);
        if (node_ == nullptr) throw std::runtime_error(std::string("bad interface: ") + error->message);

        // Calls are dispatched to the context that is the thread's default
        // when the object is registered.
        g_main_context_push_thread_default(context_);
        static const GDBusInterfaceVTable vtable = {&FakePortal::on_method_call, nullptr, nullptr, {}};
        // Passing this as user data is how the static handler finds its portal. The object is
        // registered before the name is requested, so whoever sees the name finds the object
        // behind it.
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                          node_->interfaces[0], &vtable, this, nullptr, &error);
        g_main_context_pop_thread_default(context_);
        if (registration_ == 0) throw std::runtime_error(std::string("cannot register: ") + error->message);

        constexpr guint32 do_not_queue = 4;
        constexpr guint32 primary_owner = 1;
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        // Stays 0 if the call failed, so a failed call and a name owned by someone else both end
        // in the throw below.
        guint32 outcome = 0;
        if (owned != nullptr) g_variant_get(owned, "(u)", &outcome);
        if (outcome != primary_owner) throw std::runtime_error("cannot own org.freedesktop.portal.Desktop");

        // Started last: a throw after this point would destroy a joinable std::thread, which ends
        // the whole program.
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }

    ~FakePortal() {
        // Through the loop's own context: a quit sent before the thread
        // reached g_main_loop_run would be lost.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // After the join no handler can be running, so the connection and the members it uses can
        // be taken down. The loop goes before the context it was made from.
        thread_.join();
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(node_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    // The value Read puts in its reply's variant, in GVariant text form
    // ("<uint32 1>" is a variant in the variant, as Read sends it); nullopt
    // makes the setting unknown.
    void answer_with(std::optional<std::string> value) {
        // Called from the test thread while the loop thread may be reading the answer.
        const std::lock_guard lock(mutex_);
        answer_ = std::move(value);
    }

private:
    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        const gchar* name_space = nullptr;
        const gchar* key = nullptr;
        // With &s the strings are borrowed from parameters: they need no freeing and are valid
        // only as long as it is.
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        std::optional<std::string> answer;
        {
            const std::lock_guard lock(static_cast<FakePortal*>(self)->mutex_);
            // Copied out so that the lock is released before the reply is built and sent.
            answer = static_cast<FakePortal*>(self)->answer_;
        }
        // An unset answer gets the same NotFound error as a setting this portal does not know.
        if (g_strcmp0(method, "Read") != 0 || g_strcmp0(name_space, "org.freedesktop.appearance") != 0 ||
            g_strcmp0(key, "color-scheme") != 0 || !answer) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "Requested setting not found");
            return;
        }
        // The type comes from the text alone, so the text must be valid GVariant notation. The
        // "(v)" below adds one wrapping: "uint32 1" goes out as a variant holding the number,
        // "<uint32 1>" as a variant holding a variant holding it.
        g_autoptr(GVariant) value = g_variant_parse(nullptr, answer->c_str(), nullptr, nullptr, nullptr);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    GMainContext* context_ = g_main_context_new();
    // Built from context_, which therefore has to be declared first.
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::optional<std::string> answer_;
};

TEST(DesktopColorScheme, FollowsThePortalsAnswer) {
    const PrivateBus bus;
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakePortal portal(bus.address());
    struct Case {
        const char* name;
        std::optional<std::string> value;
        ColorScheme expected;
    };
    // The number counts only as a uint32: 1 is dark, 2 is light, and 0, an unknown 3, an int32 1
    // or a string all mean no preference. Both depths of wrapping must be understood.
    const Case cases[] = {
        {"dark, wrapped twice as Read does", "<uint32 1>", ColorScheme::Dark},
        {"light, wrapped twice as Read does", "<uint32 2>", ColorScheme::Light},
        {"dark, wrapped once as ReadOne does", "uint32 1", ColorScheme::Dark},
        {"no preference", "<uint32 0>", ColorScheme::NoPreference},
        {"a value not defined yet", "<uint32 3>", ColorScheme::NoPreference},
        {"a string", "<'dark'>", ColorScheme::NoPreference},
        {"a signed number", "<int32 1>", ColorScheme::NoPreference},
        {"the setting unknown to the portal", std::nullopt, ColorScheme::NoPreference},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One portal serves all cases, so the function has to ask afresh on every call; a
        // remembered Dark from the first case would fail the second.
        portal.answer_with(c.value);
        EXPECT_EQ(desktop_color_scheme(), c.expected);
    }
}

TEST(DesktopColorScheme, FindsTheBusInTheRuntimeFolderWhenNoneIsAnnounced) {
    const PrivateBus bus;
    FakePortal portal(bus.address());
    // Light rather than no preference, since NoPreference is also the result when no bus is found
    // and would prove nothing.
    portal.answer_with("<uint32 2>");
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // The daemon's socket is named bus inside this folder, which is the path the function has to
    // work out for itself.
    const ScopedEnv runtime_dir("XDG_RUNTIME_DIR", bus.folder().string());
    EXPECT_EQ(desktop_color_scheme(), ColorScheme::Light);
}

// The bus is reachable here, but nobody owns the portal's name, so the call itself fails rather
// than the connection.
TEST(DesktopColorScheme, ABusWithoutAPortalHasNoPreference) {
    const PrivateBus bus;
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    EXPECT_EQ(desktop_color_scheme(), ColorScheme::NoPreference);
}

}  // namespace
}  // namespace vistamat::toolkit

#pragma once

// The application core the window drives: the station, the settings being
// edited and the ones saved, the log, which previews exist, and the
// streams. It owns no window and includes no GUI header; the views read it
// and call its methods, all on the GUI thread. Anything that may block (the
// save with its fsync and key file, the quit delay) runs on the runtime and
// comes back as an event that apply_events takes in.

#include <asio/any_io_executor.hpp>
#include <array>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.hpp"
#include "app/log_file.hpp"
#include "app/station.hpp"
#include "config/config.hpp"
#include "config/server_pins.hpp"
#include "stream/event_channel.hpp"
#include "stream/publishing.hpp"
#include "stream/stop_signal.hpp"

namespace vistamat {

inline constexpr std::size_t LOG_CAPACITY = 100;
inline constexpr const char* STARTUP_LINE = "Démarrage de Vistamat...";
// The longest the quit sequence waits for the streams to go off air.
inline constexpr std::chrono::seconds QUIT_LIMIT{10};

class Application {
public:
    // Reads the station's Config.xml and starts the four streams on
    // `runtime`. `timings` and `quit_limit` are for tests.
    Application(Station station, asio::any_io_executor runtime, StreamTimings timings = {},
                std::chrono::milliseconds quit_limit = QUIT_LIMIT);
    // Closes the event channel's receiving end and the streams' signal.
    ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Called from any thread after each event is sent, so that a waiting
    // window wakes at once. Must be cheap and thread-safe.
    void set_wake(std::function<void()> wake);

    // What the events taken in mean for the window.
    struct Changes {
        std::vector<std::size_t> previews;  // streams whose preview file was replaced
        bool close_window = false;
    };
    // Takes every pending event without waiting: log lines get their time
    // stamps, finished saves restart the streams.
    Changes apply_events();

    // Writes the edited settings in the background; the outcome is logged
    // and, on success, the streams restart with them. Ignored once quitting.
    void save();
    // Tells the streams to go off air; the window may close once every
    // stream has ended, or after the quit limit. Once called, saves and
    // edits are refused.
    void quit();

    // A connection test of a profile as edited, saved or not, run beside
    // the streams; its steps arrive as events. One at a time per profile.
    struct ConnectionTest {
        bool running = false;
        std::vector<StreamEvent::ProbeStep> steps;
    };
    void test_connection(std::size_t stream);
    const ConnectionTest& connection_test(std::size_t stream) const;

    // Certificates of the edited profile's server: all four take the
    // profile's Hôte as edited, so that what is shown and trusted is what
    // the operator sees in the fields. "host:port"; empty when it names none.
    std::string certificate_server(std::size_t stream) const;
    // The certificate that server last presented and had refused, met by
    // the stream or the profile's connection test; nullptr when the last
    // secure connection to it was accepted, or none was tried.
    const StreamEvent::ServerCertificate* refused_certificate(std::size_t stream) const;
    // Pins the key of that certificate for its server, in the user's pin
    // file; the stream uses it from its next connection on. Logged.
    void trust_certificate(std::size_t stream);
    // The key pinned for that server, as the pin file was last read.
    std::optional<std::string> pinned_key(std::size_t stream) const;
    // Removes that server's pin. Logged.
    void forget_certificate(std::size_t stream);

    // Whether the stream is logged in to its server now, as it last said.
    bool stream_connected(std::size_t stream) const;
    // The edited settings differ from those saved.
    bool has_unsaved_edits() const { return edited_ != saved_; }

    // Starting with the desktop session on this station (see autostart.hpp).
    bool starts_with_session() const { return starts_with_session_; }
    void set_starts_with_session(bool on);

    // Shows the station folder in the desktop's file manager.
    void open_station_folder();

    const Station& station() const { return station_; }
    Config& edited() { return edited_; }
    const Config& edited() const { return edited_; }
    const Config& saved() const { return saved_; }
    const std::deque<std::string>& log_lines() const { return log_lines_; }
    // Whether the stream has left a preview picture, as far as the streams
    // have told; the file system is looked at only once, at start.
    bool has_preview(std::size_t stream) const;
    bool closing() const { return closing_; }
    bool saving() const { return saves_under_way_ > 0; }

    // A sending end of the event channel, as the streams have.
    const EventSender& event_sender() const { return sender_; }
    // The current generation's signal, for tests and diagnostics.
    const StopSignal& stop_signal() const { return stop_; }

private:
    Application(Station station, asio::any_io_executor runtime, StreamTimings timings,
                std::chrono::milliseconds quit_limit, std::pair<EventSender, EventReceiver> channel);
    // A line for the window, the station's log file and standard error.
    void add_line(std::string text);
    void show_line(std::time_t when, const std::string& text);
    // Into the log file; the window hears when the file stops or starts
    // again taking lines, not at every line lost.
    void keep_line(std::time_t when, const std::string& text);
    void finish_save(StreamEvent::SaveDone done);
    void take_probe_step(StreamEvent::ProbeStep step);
    void take_certificate(StreamEvent::ServerCertificate news);
    // One line naming the profiles whose stored password could not be
    // opened, and why; nothing when there are none.
    void report_unreadable_passwords();
    void reload_pins();

    Station station_;
    asio::any_io_executor runtime_;
    asio::any_io_executor save_strand_;
    StreamTimings timings_;
    std::chrono::milliseconds quit_limit_;
    EventReceiver receiver_;
    EventSender sender_;
    Config saved_;
    Config edited_;
    std::deque<std::string> log_lines_;
    LogFile log_file_;
    bool log_file_works_ = true;
    std::array<bool, PROFILE_COUNT> previews_{};
    std::array<ConnectionTest, PROFILE_COUNT> tests_{};
    std::array<std::optional<StreamEvent::ServerCertificate>, PROFILE_COUNT> certificates_{};
    ServerPins pins_;
    std::array<bool, PROFILE_COUNT> connected_{};
    Autostart autostart_;
    bool starts_with_session_ = false;
    std::size_t saves_under_way_ = 0;
    bool closing_ = false;
    StopSignal stop_;
};

}  // namespace vistamat

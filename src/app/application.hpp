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
#include "app/app_event.hpp"
#include "app/log_writer.hpp"
#include "app/station.hpp"
#include "config/config.hpp"
#include "config/server_pins.hpp"
#include "publishing/publishing.hpp"
#include "engine/stop_signal.hpp"

namespace vistamat {

inline constexpr std::size_t LOG_CAPACITY = 100;
inline constexpr const char* STARTUP_LINE = "Démarrage de Vistamat...";
// The longest the quit sequence waits for the streams to go off air.
inline constexpr std::chrono::seconds QUIT_LIMIT{10};

// A line of the log as the window shows it: stamped with the time of day.
struct LogLine {
    std::string text;
    Severity severity = Severity::Info;
    bool operator==(const LogLine&) const = default;
};

class Application {
public:
    // Reads the station's Config.xml and starts the four streams on
    // `runtime`. `timings`, `quit_limit` and `log_sink` (instead of the
    // station's log file) are for tests.
    Application(Station station, asio::any_io_executor runtime, StreamTimings timings = {},
                std::chrono::milliseconds quit_limit = QUIT_LIMIT, LogSink log_sink = {});
    // Closes the event channel's receiving end and the streams' signal, and
    // writes the log's last lines to the file.
    ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Called from any thread after each event is sent, so that a waiting
    // window wakes at once. Must be cheap and thread-safe.
    void set_wake(std::function<void()> wake);

    // What the events taken in mean for the window.
    struct Changes {
        std::vector<Slot> previews;  // slots whose preview file was replaced
        bool close_window = false;
        bool raise_window = false;  // another start asked for this window
    };
    // Takes every pending event without waiting: log lines get their time
    // stamps, finished saves restart the streams.
    Changes apply_events();

    // Writes the edited settings in the background; the outcome is logged
    // and, on success, the streams restart with them. Ignored once quitting.
    void save();
    // Saves, then quits once the save is written; a save that fails is
    // logged and the program stays, with the edits still there.
    void save_and_quit();
    // Tells the streams to go off air; the window may close once every
    // stream has ended, or after the quit limit. Once called, saves and
    // edits are refused.
    void quit();

    // A connection test of a profile as edited, saved or not, run beside
    // the streams; its steps arrive as events. One at a time per profile.
    struct ConnectionTest {
        bool running = false;
        std::vector<event::ProbeStep> steps;
        // What was tested: the profile as edited then, and the key pinned
        // for its server then.
        FtpProfile tested;
        std::optional<std::string> pinned_key;
    };
    void test_connection(Slot slot);
    const ConnectionTest& connection_test(Slot slot) const;
    // The last test's results no longer answer for the profile: a field of
    // it, or the trust of its server, has changed since it was started.
    bool connection_test_outdated(Slot slot) const;

    // Certificates of the edited profile's server: all four take the
    // profile's Hôte as edited, so that what is shown and trusted is what
    // the operator sees in the fields. "host:port"; empty when it names none.
    std::string certificate_server(Slot slot) const;
    // The certificate that server last presented and had refused, met by
    // the stream or the profile's connection test; nullptr when the last
    // secure connection to it was accepted, or none was tried.
    const event::ServerCertificate* refused_certificate(Slot slot) const;
    // Pins the key of that certificate for its server, in the user's pin
    // file; the stream uses it from its next connection on. Written in
    // the background, like a save; logged once written.
    void trust_certificate(Slot slot);
    // The key pinned for that server: the pin file as read at start, with
    // the changes made here since.
    std::optional<std::string> pinned_key(Slot slot) const;
    // Removes that server's pin. Written in the background; logged.
    void forget_certificate(Slot slot);

    // Whether the stream is logged in to its server now, as it last said.
    bool stream_connected(Slot slot) const;
    // The stream's last error line (without "FTPn: ") since it last logged
    // in or was restarted; empty when none.
    const std::string& last_failure(Slot slot) const { return last_failure_[slot.index()]; }
    // Once quitting: the streams still logged in, which have not gone off
    // air yet. Empty before the quit.
    std::vector<Slot> streams_going_off_air() const;
    // The edited settings differ from those saved.
    bool has_unsaved_edits() const { return edited_ != saved_; }
    // The profiles whose edits differ from those saved.
    std::vector<Slot> edited_profiles() const;

    // The Local folder of the profile as edited: checked in the background
    // whenever the field changes (the view asks each frame; only a change
    // starts a check). Nothing until the check of the current text is in.
    void watch_local_folder(Slot slot);
    const LocalFolderCheck* local_folder_check(Slot slot) const;
    // Makes the edited Local folder, with its missing parents; logged, and
    // checked again once made.
    void create_local_folder(Slot slot);

    // No profile is active in the saved settings: the window guides the
    // operator through a first set-up.
    bool needs_first_setup() const;
    // The status pictures the station lacks, as last looked (at start and
    // after making them), by file name.
    const std::vector<std::string>& missing_status_pictures() const { return missing_status_pictures_; }
    // Draws simple stand-ins for the missing ones, which the operator may
    // replace; never replaces a picture that is there. Logged.
    void make_status_pictures();

    // Starting with the desktop session on this station (see autostart.hpp).
    bool starts_with_session() const { return starts_with_session_; }
    void set_starts_with_session(bool on);

    // Shows the station folder in the desktop's file manager.
    void open_station_folder();
    // Why the last attempt could not show it; nothing while it may have.
    const std::optional<std::string>& folder_not_shown() const { return folder_not_shown_; }

    const Station& station() const { return station_; }
    Config& edited() { return edited_; }
    const Config& edited() const { return edited_; }
    const Config& saved() const { return saved_; }
    const std::deque<LogLine>& log_lines() const { return log_lines_; }
    // Whether the stream has left a preview picture, as far as the streams
    // have told; the file system is looked at only once, at start.
    bool has_preview(Slot slot) const;
    bool closing() const { return closing_; }
    bool saving() const { return saves_under_way_ > 0; }

    // Waits until the log file has been given every line so far. For tests:
    // the window never waits on the disk.
    void wait_for_log_file() { log_writer_.wait_until_written(); }

    // A sending end of the event channel, as the program's own tasks have,
    // and the one the streams have.
    const AppSender& event_sender() const { return sender_; }
    const EventSender& stream_events() const { return stream_sender_; }
    // The current generation's signal, for tests and diagnostics.
    const StopSignal& stop_signal() const { return stop_; }

private:
    Application(Station station, asio::any_io_executor runtime, StreamTimings timings,
                std::chrono::milliseconds quit_limit, LogSink log_sink, std::pair<AppSender, Receiver<Event>> channel);
    // A line for the window, the station's log file and standard error.
    void add_line(event::Log line);
    void add_line(std::string text, Severity severity = Severity::Info) {
        add_line(event::Log{std::nullopt, severity, std::move(text)});
    }
    void show_line(std::time_t when, const std::string& text, Severity severity);
    void take_log_file(const event::LogFileChanged& change);
    void take_folder_not_shown(std::string why);
    // At the window's close: an error line for each stream still on air.
    void say_still_on_air();
    void finish_save(event::SaveDone done);
    void take_probe_step(event::ProbeStep step);
    void take_certificate(event::ServerCertificate news);
    void take_pins(event::PinsWritten written);
    void write_pin(std::string server, std::optional<std::string> key);
    void retry_streams_of(const std::string& server);
    void take_local_folder(event::LocalFolderChecked checked);
    void look_for_status_pictures();
    void take_status_pictures(event::StatusPictures pictures);
    // One line naming the profiles whose stored password could not be
    // opened, and why; nothing when there are none.
    void report_unreadable_passwords();

    Station station_;
    asio::any_io_executor runtime_;
    asio::any_io_executor save_strand_;
    StreamTimings timings_;
    std::chrono::milliseconds quit_limit_;
    Receiver<Event> receiver_;
    AppSender sender_;
    EventSender stream_sender_;
    Config saved_;
    Config edited_;
    std::deque<LogLine> log_lines_;
    // Declared after the channel: its thread may still send while it
    // writes the last lines.
    LogWriter log_writer_;
    std::array<bool, PROFILE_COUNT> previews_{};
    std::array<ConnectionTest, PROFILE_COUNT> tests_{};
    std::array<std::optional<event::ServerCertificate>, PROFILE_COUNT> certificates_{};
    ServerPins pins_;
    std::array<bool, PROFILE_COUNT> connected_{};
    std::array<std::string, PROFILE_COUNT> last_failure_{};
    std::optional<std::string> folder_not_shown_;
    // Per profile: the Local text last sent for a check, and what the
    // latest check to come back found, for the text it checked.
    std::array<std::string, PROFILE_COUNT> local_asked_{};
    std::array<std::optional<event::LocalFolderChecked>, PROFILE_COUNT> local_checked_{};
    std::vector<std::string> missing_status_pictures_;
    bool making_status_pictures_ = false;
    Autostart autostart_;
    bool starts_with_session_ = false;
    std::size_t saves_under_way_ = 0;
    bool quit_after_save_ = false;
    bool closing_ = false;
    // Before the streams' signal: its watchers go with the streams.
    RetrySignals retries_;
    StopSignal stop_;
};

}  // namespace vistamat

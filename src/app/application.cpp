#include "app/application.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <variant>

#include "app/file_manager.hpp"
#include "app/log_file.hpp"
#include "publishing/connection_probe.hpp"
#include "publishing/supervisor.hpp"
#include "util/local_time.hpp"
#include "util/path_text.hpp"
#include "util/printable.hpp"
#include "util/running_program.hpp"

namespace vistamat {

namespace {

std::string local_time(std::time_t when, const char* format) {
    const std::tm local = local_time_of(when);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The window shows the time of day; the file and standard error, which
// outlive the day, the date as well.
std::string window_stamp(std::time_t when) { return local_time(when, "%H:%M:%S") + " - "; }
std::string file_stamp(std::time_t when) { return local_time(when, "%Y-%m-%d %H:%M:%S") + " "; }

void print_line(std::time_t when, const std::string& text) {
    const std::string line = file_stamp(when) + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// "10 s", "0,3 s": the quit limit as the operator reads it.
std::string seconds_text(std::chrono::milliseconds duration) {
    const auto tenths = (duration.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
    return text + " s";
}

// How often the quit sequence looks whether the streams have ended: a
// stream's watcher goes when its frame is destroyed on its own strand, which
// has no completion to await; the poll is short next to the quit limit.
constexpr std::chrono::milliseconds QUIT_POLL{20};

asio::awaitable<void> close_when_streams_end(WatcherCount running, std::chrono::milliseconds limit,
                                             AppSender events) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (running() > 0 && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(QUIT_POLL);
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    events.send(event::CloseWindow{});
}

// What the autostart entry runs: this very program, wherever it lives.
std::filesystem::path autostart_program() { return running_program().value_or("vistamat"); }

}  // namespace

Application::Application(Station station, asio::any_io_executor runtime, StreamTimings timings,
                         std::chrono::milliseconds quit_limit, LogSink log_sink)
    : Application(std::move(station), std::move(runtime), timings, quit_limit, std::move(log_sink),
                  make_channel<Event>()) {}

namespace {

LogSink station_log(const Station& station) {
    return [file = std::make_shared<LogFile>(station.log_file())](const std::string& line) {
        return file->append(line);
    };
}

}  // namespace

Application::Application(Station station, asio::any_io_executor runtime, StreamTimings timings,
                         std::chrono::milliseconds quit_limit, LogSink log_sink,
                         std::pair<AppSender, Receiver<Event>> channel)
    : station_(std::move(station)),
      runtime_(std::move(runtime)),
      // Saves are written one after the other, in the order asked.
      save_strand_(asio::make_strand(runtime_)),
      timings_(timings),
      quit_limit_(quit_limit),
      receiver_(std::move(channel.second)),
      sender_(std::move(channel.first)),
      stream_sender_(stream_sender(sender_)),
      saved_(load_config(station_.folder())),
      edited_(saved_),
      log_lines_{LogLine{STARTUP_LINE}},
      log_writer_(log_sink ? std::move(log_sink) : station_log(station_), sender_),
      autostart_(station_.autostart_file(), autostart_program(), station_.folder()) {
    // The window's first line has no time; the file's has, so that each
    // run can be told from the one before.
    const std::time_t started = std::time(nullptr);
    print_line(started, STARTUP_LINE);
    log_writer_.write(file_stamp(started) + STARTUP_LINE);
    for (const Slot slot : ALL_SLOTS) {
        std::error_code unreadable;
        previews_[slot.index()] = std::filesystem::exists(station_.preview(slot), unreadable);
    }
    add_line("Dossier de la station : " + path_text(station_.folder()) +
             (station_.origin().empty() ? "" : " (" + station_.origin() + ")"));
    starts_with_session_ = autostart_.enabled();
    // Read once: from now on the pins change only here, and are written
    // back in the background. An unreadable file shows no pins; the
    // streams say why when they connect.
    if (const auto& path = station_.stream_files().pin_file; !path.empty()) {
        if (auto pins = PinFile(path).load()) pins_ = std::move(pins).value();
    }
    report_unreadable_passwords();
    look_for_status_pictures();
    stop_ = start_streams(runtime_, saved_, stream_sender_, station_.stream_files(), timings_, &retries_);
}

void Application::report_unreadable_passwords() {
    std::string profiles;
    int count = 0;
    for (const Slot slot : ALL_SLOTS) {
        if (!saved_.profile(slot).password_unreadable()) continue;
        if (count++ > 0) profiles += ", ";
        profiles += slot.name();
    }
    if (count == 0) return;
    const std::string reason = password_key_trouble();
    if (count == 1) {
        add_line("[ERREUR] Mot de passe illisible (" + profiles + ") : " + reason +
                     ". Il est gardé tel quel ; retapez-le dans les réglages et sauvegardez. D'ici là, ce flux ne "
                     "se connecte pas.",
                 Severity::Error);
    } else {
        add_line("[ERREUR] Mots de passe illisibles (" + profiles + ") : " + reason +
                     ". Ils sont gardés tels quels ; retapez-les dans les réglages et sauvegardez. D'ici là, ces "
                     "flux ne se connectent pas.",
                 Severity::Error);
    }
}

void Application::set_wake(std::function<void()> wake) { receiver_.set_wake(std::move(wake)); }

bool Application::has_preview(Slot slot) const { return previews_[slot.index()]; }

// Every line of the log passes here, whatever it quotes (a file name, a
// folder, a server's reply): cleaned of control characters once, so that
// one line in the file is one event with its own date.
void Application::add_line(event::Log line) {
    std::string text = printable(line.text);
    if (line.slot && line.severity == Severity::Error) last_failure_[line.slot->index()] = text;
    if (line.slot) text = line.slot->name() + ": " + text;
    const std::time_t now = std::time(nullptr);
    show_line(now, text, line.severity);
    log_writer_.write(file_stamp(now) + text);
}

void Application::show_line(std::time_t when, const std::string& text, Severity severity) {
    print_line(when, text);
    log_lines_.push_back(LogLine{window_stamp(when) + text, severity});
    if (log_lines_.size() > LOG_CAPACITY) log_lines_.pop_front();
}

void Application::take_log_file(const event::LogFileChanged& change) {
    if (change.error) {
        // Not for the file: it is the one failing.
        show_line(std::time(nullptr), printable("[ERREUR] Journal non écrit : " + *change.error), Severity::Error);
    } else {
        add_line("Journal de nouveau écrit : " + path_text(station_.log_file()));
    }
}

Application::Changes Application::apply_events() {
    Changes changes;
    for (auto got = receiver_.try_receive(); got.status == Receiver<Event>::Status::Item;
         got = receiver_.try_receive()) {
        std::visit(Overloaded{
                       [&](event::Log& line) { add_line(std::move(line)); },
                       [&](event::PreviewUpdated& updated) {
                           previews_[updated.slot.index()] = true;
                           changes.previews.push_back(updated.slot);
                       },
                       [&](event::ProbeStep& step) { take_probe_step(std::move(step)); },
                       [&](event::ServerCertificate& news) { take_certificate(std::move(news)); },
                       [&](event::Connection& connection) {
                           connected_[connection.slot.index()] = connection.connected;
                           if (connection.connected) last_failure_[connection.slot.index()].clear();
                       },
                       [&](event::SaveDone& done) { finish_save(std::move(done)); },
                       [&](event::LogFileChanged& change) { take_log_file(change); },
                       [&](event::PinsWritten& written) { take_pins(std::move(written)); },
                       [&](event::FolderNotShown& failed) { take_folder_not_shown(std::move(failed.why)); },
                       [&](event::LocalFolderChecked& checked) { take_local_folder(std::move(checked)); },
                       [&](event::StatusPictures& pictures) { take_status_pictures(std::move(pictures)); },
                       [&](event::RaiseWindow&) {
                           changes.raise_window = true;
                           add_line("Vistamat lancé une seconde fois pour cette station : fenêtre ramenée au premier plan");
                       },
                       [&](event::QuitRequested&) { quit(); },
                       [&](event::CloseWindow&) {
                           say_still_on_air();
                           changes.close_window = true;
                       },
                   },
                   got.item);
    }
    return changes;
}

void Application::test_connection(Slot slot) {
    if (closing_ || tests_[slot.index()].running) return;
    tests_[slot.index()] = ConnectionTest{true, {}, edited_.profile(slot), pinned_key(slot)};
    add_line("Test " + slot.name() + ": Essai de connexion...");
    std::error_code unreadable;
    const bool from_root = std::filesystem::exists(station_.status_folder() / "OnAir.gif", unreadable);
    asio::co_spawn(asio::make_strand(runtime_),
                   probe_connection(edited_.profile(slot), slot, from_root, timings_.server_limits,
                                    station_.stream_files().pin_file, stream_sender_),
                   [events = sender_, slot](std::exception_ptr error) {
                       // The test must end for the view whatever happened.
                       if (!error) return;
                       events.send(event::ProbeStep{slot, "Test interrompu", false, describe_exception(error), true});
                   });
}

const Application::ConnectionTest& Application::connection_test(Slot slot) const { return tests_[slot.index()]; }

bool Application::connection_test_outdated(Slot slot) const {
    const ConnectionTest& test = tests_[slot.index()];
    if (test.steps.empty()) return false;
    return test.tested != edited_.profile(slot) || test.pinned_key != pinned_key(slot);
}

void Application::take_probe_step(event::ProbeStep step) {
    const char* word = step.ok ? "[OK] " : step.warning ? "[ATTENTION] " : "[ERREUR] ";
    std::string line = "Test " + step.slot.name() + ": " + word + step.label;
    if (!step.detail.empty()) line += " : " + step.detail;
    add_line(std::move(line), step.ok ? Severity::Success : step.warning ? Severity::Info : Severity::Error);
    ConnectionTest& test = tests_[step.slot.index()];
    if (step.last) test.running = false;
    // The window shows them too, under the test's button.
    step.label = printable(step.label);
    step.detail = printable(step.detail);
    test.steps.push_back(std::move(step));
}

void Application::save() {
    if (closing_) return;
    ++saves_under_way_;
    asio::post(save_strand_, [folder = station_.folder(), config = edited_, events = sender_]() mutable {
        auto written = write_config(folder, config);
        std::optional<std::string> error;
        if (!written) error = written.error();
        events.send(event::SaveDone{std::move(config), std::move(error)});
    });
}

void Application::save_and_quit() {
    if (closing_) return;
    quit_after_save_ = true;
    save();
}

void Application::finish_save(event::SaveDone done) {
    if (saves_under_way_ > 0) --saves_under_way_;
    if (done.error) {
        add_line("[ERREUR] Échec sauvegarde : " + *done.error, Severity::Error);
        // The operator asked to keep the edits: the program stays to say
        // they were not kept.
        quit_after_save_ = false;
        return;
    }
    add_line("[SUCCÈS] Configuration enregistrée.", Severity::Success);
    saved_ = std::move(done.config);
    report_unreadable_passwords();
    if (quit_after_save_ && saves_under_way_ == 0) {
        // No restart: the streams go off air with the quit.
        quit();
        return;
    }
    // A save that finishes after the quit began must not put the servers
    // back on air.
    if (closing_) return;
    // The old generation's connections are going: the new one says when
    // it is in.
    connected_.fill(false);
    for (std::string& failure : last_failure_) failure.clear();
    restart_streams(runtime_, stop_, saved_, stream_sender_, station_.stream_files(), timings_, &retries_);
}

std::vector<Slot> Application::edited_profiles() const {
    std::vector<Slot> edited;
    for (const Slot slot : ALL_SLOTS) {
        if (edited_.profile(slot) != saved_.profile(slot)) edited.push_back(slot);
    }
    return edited;
}

bool Application::stream_connected(Slot slot) const { return connected_[slot.index()]; }

std::vector<Slot> Application::streams_going_off_air() const {
    std::vector<Slot> waiting;
    if (!closing_) return waiting;
    for (const Slot slot : ALL_SLOTS) {
        if (connected_[slot.index()]) waiting.push_back(slot);
    }
    return waiting;
}

void Application::say_still_on_air() {
    // A stream still logged in when the window closes has not put its
    // off-air picture up: the station's page may go on saying on air, and
    // the operator must hear it, in the window's last frame, the file and
    // on standard error.
    for (const Slot slot : streams_going_off_air()) {
        add_line(event::Log{slot, Severity::Error,
                            "[ERREUR] OffAir non publié : pas de réponse du serveur en " + seconds_text(quit_limit_)});
    }
}

void Application::set_starts_with_session(bool on) {
    auto done = on ? autostart_.enable() : autostart_.disable();
    starts_with_session_ = autostart_.enabled();
    if (!done) {
        add_line("[ERREUR] Démarrage avec la session non " + std::string(on ? "activé" : "désactivé") + " : " +
                     done.error(),
                 Severity::Error);
        return;
    }
    add_line(on ? "Démarrage avec la session activé : " + path_text(autostart_.file())
                : "Démarrage avec la session désactivé");
}

void Application::open_station_folder() {
    folder_not_shown_.reset();
    auto opened = show_in_file_manager(station_.folder(), [events = sender_](std::string why) {
        events.send(event::FolderNotShown{std::move(why)});
    });
    if (!opened) take_folder_not_shown(opened.error());
}

void Application::take_folder_not_shown(std::string why) {
    add_line("[ERREUR] Dossier de la station non ouvert : " + why, Severity::Error);
    folder_not_shown_ = printable(why);
}

void Application::quit() {
    if (closing_) return;
    closing_ = true;
    stop_streams(stop_);
    // The current signal's watchers are its streams and a pending restart,
    // which itself waits for the generation before: once none is left,
    // every stream has gone off air.
    asio::co_spawn(runtime_, close_when_streams_end(stop_.watcher_counter(), quit_limit_, sender_),
                   LogTaskFailure{StreamLog(stream_sender_, std::nullopt)});
}

}  // namespace vistamat

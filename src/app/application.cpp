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
#include <type_traits>
#include <variant>

#include "app/file_manager.hpp"
#include "stream/connection_probe.hpp"
#include "stream/supervisor.hpp"
#include "stream/task_failure.hpp"
#include "util/printable.hpp"

namespace vistamat {

namespace {

std::string local_time(std::time_t when, const char* format) {
    std::tm local{};
    ::localtime_r(&when, &local);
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

// How often the quit sequence looks whether the streams have ended.
constexpr std::chrono::milliseconds QUIT_POLL{20};

asio::awaitable<void> close_when_streams_end(WatcherCount running, std::chrono::milliseconds limit,
                                             EventSender events) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (running() > 0 && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(QUIT_POLL);
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    events.send(StreamEvent{StreamEvent::CloseWindow{}});
}

// What the autostart entry runs: this very program, wherever it lives.
std::filesystem::path running_program() {
    std::error_code unreadable;
    auto program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    return unreadable ? std::filesystem::path("vistamat") : program;
}

}  // namespace

Application::Application(Station station, asio::any_io_executor runtime, StreamTimings timings,
                         std::chrono::milliseconds quit_limit)
    : Application(std::move(station), std::move(runtime), timings, quit_limit, make_event_channel()) {}

Application::Application(Station station, asio::any_io_executor runtime, StreamTimings timings,
                         std::chrono::milliseconds quit_limit, std::pair<EventSender, EventReceiver> channel)
    : station_(std::move(station)),
      runtime_(std::move(runtime)),
      // Saves are written one after the other, in the order asked.
      save_strand_(asio::make_strand(runtime_)),
      timings_(timings),
      quit_limit_(quit_limit),
      receiver_(std::move(channel.second)),
      sender_(std::move(channel.first)),
      saved_(load_config(station_.folder())),
      edited_(saved_),
      log_lines_{STARTUP_LINE},
      log_file_(station_.log_file()),
      autostart_(station_.autostart_file(), running_program(), station_.folder()) {
    // The window's first line has no time; the file's has, so that each
    // run can be told from the one before.
    const std::time_t started = std::time(nullptr);
    print_line(started, STARTUP_LINE);
    keep_line(started, STARTUP_LINE);
    for (std::size_t stream = 1; stream <= previews_.size(); ++stream) {
        std::error_code unreadable;
        previews_[stream - 1] = std::filesystem::exists(station_.preview(stream), unreadable);
    }
    add_line("Dossier de la station : " + station_.folder().string());
    starts_with_session_ = autostart_.enabled();
    reload_pins();
    report_unreadable_passwords();
    stop_ = start_streams(runtime_, saved_, sender_, station_.stream_files(), timings_);
}

void Application::report_unreadable_passwords() {
    std::string profiles;
    int count = 0;
    for (int slot = 1; slot <= PROFILE_COUNT; ++slot) {
        if (!saved_.profile(slot).password_unreadable()) continue;
        if (count++ > 0) profiles += ", ";
        profiles += "FTP" + std::to_string(slot);
    }
    if (count == 0) return;
    const std::string reason = password_key_trouble();
    if (count == 1) {
        add_line("[ERREUR] Mot de passe illisible (" + profiles + ") : " + reason +
                 ". Il est gardé tel quel ; retapez-le dans les réglages et sauvegardez. D'ici là, ce flux ne se "
                 "connecte pas.");
    } else {
        add_line("[ERREUR] Mots de passe illisibles (" + profiles + ") : " + reason +
                 ". Ils sont gardés tels quels ; retapez-les dans les réglages et sauvegardez. D'ici là, ces flux ne "
                 "se connectent pas.");
    }
}

void Application::set_wake(std::function<void()> wake) { receiver_.set_wake(std::move(wake)); }

bool Application::has_preview(std::size_t stream) const {
    return stream >= 1 && stream <= previews_.size() && previews_[stream - 1];
}

// Every line of the log passes here, whatever it quotes (a file name, a
// folder, a server's reply): cleaned of control characters once, so that
// one line in the file is one event with its own date.
void Application::add_line(std::string raw) {
    const std::string text = printable(raw);
    const std::time_t now = std::time(nullptr);
    show_line(now, text);
    keep_line(now, text);
}

void Application::show_line(std::time_t when, const std::string& text) {
    print_line(when, text);
    log_lines_.push_back(window_stamp(when) + text);
    if (log_lines_.size() > LOG_CAPACITY) log_lines_.pop_front();
}

void Application::keep_line(std::time_t when, const std::string& text) {
    const auto kept = log_file_.append(file_stamp(when) + text);
    if (kept.ok() == log_file_works_) return;
    log_file_works_ = kept.ok();
    if (!kept) {
        // Not for the file: it is the one failing.
        show_line(when, printable("[ERREUR] Journal non écrit : " + kept.error()));
    } else {
        add_line("Journal de nouveau écrit : " + log_file_.path().string());
    }
}

Application::Changes Application::apply_events() {
    Changes changes;
    for (auto got = receiver_.try_receive(); got.status == EventReceiver::Status::Event;
         got = receiver_.try_receive()) {
        std::visit(
            [&](auto& event) {
                using Kind = std::decay_t<decltype(event)>;
                if constexpr (std::is_same_v<Kind, StreamEvent::Log>) {
                    add_line(std::move(event.text));
                } else if constexpr (std::is_same_v<Kind, StreamEvent::PreviewUpdated>) {
                    if (event.stream >= 1 && event.stream <= previews_.size()) {
                        previews_[event.stream - 1] = true;
                        changes.previews.push_back(event.stream);
                    }
                } else if constexpr (std::is_same_v<Kind, StreamEvent::SaveDone>) {
                    finish_save(std::move(event));
                } else if constexpr (std::is_same_v<Kind, StreamEvent::QuitRequested>) {
                    quit();
                } else if constexpr (std::is_same_v<Kind, StreamEvent::ProbeStep>) {
                    take_probe_step(std::move(event));
                } else if constexpr (std::is_same_v<Kind, StreamEvent::ServerCertificate>) {
                    take_certificate(std::move(event));
                } else if constexpr (std::is_same_v<Kind, StreamEvent::Connection>) {
                    if (event.stream >= 1 && event.stream <= connected_.size()) {
                        connected_[event.stream - 1] = event.connected;
                    }
                } else {
                    changes.close_window = true;
                }
            },
            got.event.value);
    }
    return changes;
}

void Application::test_connection(std::size_t stream) {
    if (closing_ || stream < 1 || stream > tests_.size() || tests_[stream - 1].running) return;
    tests_[stream - 1] = ConnectionTest{true, {}};
    add_line("Test FTP" + std::to_string(stream) + ": Essai de connexion...");
    std::error_code unreadable;
    const bool from_root = std::filesystem::exists(station_.status_folder() / "OnAir.gif", unreadable);
    asio::co_spawn(asio::make_strand(runtime_),
                   probe_connection(edited_.profile(stream), stream, from_root, timings_.server_limits,
                                    station_.stream_files().pin_file, sender_),
                   [events = sender_, stream](std::exception_ptr error) {
                       // The test must end for the view whatever happened.
                       if (!error) return;
                       events.send(StreamEvent{StreamEvent::ProbeStep{stream, "Test interrompu", false,
                                                                      describe_exception(error), true}});
                   });
}

const Application::ConnectionTest& Application::connection_test(std::size_t stream) const {
    static const ConnectionTest none;
    if (stream < 1 || stream > tests_.size()) return none;
    return tests_[stream - 1];
}

void Application::take_probe_step(StreamEvent::ProbeStep step) {
    if (step.stream < 1 || step.stream > tests_.size()) return;
    std::string line = "Test FTP" + std::to_string(step.stream) + ": " + (step.ok ? "[OK] " : "[ERREUR] ") + step.label;
    if (!step.detail.empty()) line += " : " + step.detail;
    add_line(std::move(line));
    ConnectionTest& test = tests_[step.stream - 1];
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
        events.send(StreamEvent{StreamEvent::SaveDone{std::move(config), std::move(error)}});
    });
}

void Application::finish_save(StreamEvent::SaveDone done) {
    if (saves_under_way_ > 0) --saves_under_way_;
    if (done.error) {
        add_line("[ERREUR] Échec sauvegarde : " + *done.error);
        return;
    }
    add_line("[SUCCÈS] Configuration enregistrée.");
    saved_ = std::move(done.config);
    report_unreadable_passwords();
    // A save that finishes after the quit began must not put the servers
    // back on air.
    if (closing_) return;
    // The old generation's connections are going: the new one says when
    // it is in.
    connected_.fill(false);
    restart_streams(runtime_, stop_, saved_, sender_, station_.stream_files(), timings_);
}

bool Application::stream_connected(std::size_t stream) const {
    return stream >= 1 && stream <= connected_.size() && connected_[stream - 1];
}

void Application::set_starts_with_session(bool on) {
    auto done = on ? autostart_.enable() : autostart_.disable();
    starts_with_session_ = autostart_.enabled();
    if (!done) {
        add_line("[ERREUR] Démarrage avec la session non " + std::string(on ? "activé" : "désactivé") + " : " +
                 done.error());
        return;
    }
    add_line(on ? "Démarrage avec la session activé : " + autostart_.file().string()
                : "Démarrage avec la session désactivé");
}

void Application::open_station_folder() {
    auto opened = show_in_file_manager(station_.folder());
    if (!opened) add_line("[ERREUR] Dossier de la station non ouvert : " + opened.error());
}

void Application::quit() {
    if (closing_) return;
    closing_ = true;
    stop_streams(stop_);
    // The current signal's watchers are its streams and a pending restart,
    // which itself waits for the generation before: once none is left,
    // every stream has gone off air.
    asio::co_spawn(runtime_, close_when_streams_end(stop_.watcher_counter(), quit_limit_, sender_),
                   LogTaskFailure{sender_, ""});
}

}  // namespace vistamat

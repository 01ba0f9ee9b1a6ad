#pragma once

// Runs streams on a private io_context with short timings and collects what
// they send, for tests that watch a stream's whole life.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "publishing/stream_event.hpp"
#include "publishing/station_files.hpp"
#include "publishing/publishing.hpp"
#include "engine/stop_signal.hpp"

namespace vistamat::test {

inline StreamTimings fast_timings() {
    using namespace std::chrono_literals;
    StreamTimings timings;
    timings.reconnect_delay = 300ms;
    // A test that sees several failures in a row waits seconds, not minutes.
    timings.longest_reconnect_delay = 1200ms;
    timings.cycle_pause = 50ms;
    timings.settle = 0ms;
    timings.restart_delay = 300ms;
    // A silent server is given up on in seconds, not in a minute; still
    // long enough for a loaded machine under a sanitizer.
    timings.server_limits.connect = 3s;
    timings.server_limits.reply = 3s;
    timings.server_limits.transfer = 3s;
    return timings;
}

// An active plain-FTP profile, "Relais", that publishes the pictures of
// `local` into `remote` on a server at localhost:`port`.
FtpProfile loopback_profile(std::uint16_t port, const std::string& user, const std::string& password,
                            const std::filesystem::path& local, const std::string& remote = "sstv");

// A log line as the window shows it after the time: "FTP{n}: {text}"; ""
// for any other event.
std::string log_text(const StreamEvent& event);
std::optional<Severity> severity_of(const StreamEvent& event);
// Whether `line` is the log line `text`, alone or followed by its details
// (a picture's name, a failure's reason) after " : ".
bool line_is(const std::string& line, const std::string& text);
// How many of `lines` are `text` (see line_is).
long count_lines(const std::vector<std::string>& lines, const std::string& text);
std::string describe(const StreamEvent& event);  // "preview N" or the text

class StreamHarness {
public:
    StreamHarness();
    ~StreamHarness();

    // The stream's station files are in `station` when set, else in the
    // current folder at the time of the start.
    void use_station(const std::filesystem::path& station);
    void start(const FtpProfile& profile, int slot, const StreamTimings& timings = fast_timings());
    // The streams started from now on share `shared`, as a generation's
    // streams do; each has its own otherwise.
    void share(std::shared_ptr<Coordination> shared) { shared_ = std::move(shared); }
    // Runs the context on its own thread until every task has ended.
    void run();
    // Collects events until `done` holds for them; false after `limit`.
    bool wait_until(const std::function<bool(const std::vector<StreamEvent>&)>& done,
                    std::chrono::seconds limit = std::chrono::seconds(30));
    // Waits for `count` lines that are `text` (see line_is).
    bool wait_for_line(const std::string& text, int count = 1);
    // Waits until the streams started here have completed `count` more
    // cycles between them; false after `limit`.
    bool wait_for_cycles(std::uint64_t count, std::chrono::seconds limit = std::chrono::seconds(30));
    // Requests a stop and waits until every stream has ended.
    void stop_and_join();

    const std::vector<StreamEvent>& events();
    std::vector<std::string> described();
    asio::io_context& context() { return context_; }
    StopSignal& signal() { return signal_; }
    const EventSender& sender() const { return sender_; }

private:
    explicit StreamHarness(std::pair<EventSender, Receiver<StreamEvent>> channel);
    void drain();

    asio::io_context context_;
    EventSender sender_;
    Receiver<StreamEvent> receiver_;
    StopSignal signal_;
    std::optional<StationFiles> files_;
    std::shared_ptr<std::atomic<std::uint64_t>> cycles_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Coordination> shared_;
    std::thread runner_;
    std::vector<StreamEvent> events_;
};

}  // namespace vistamat::test

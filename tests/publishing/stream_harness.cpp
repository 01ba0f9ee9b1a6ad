/*
 * Runs streams on one background thread while the test's thread polls what they send. Each started
 * stream gets a copy of the sender, a watcher of the stop signal and the shared cycle counter.
 * Events wait in the channel until a drain moves them into a list that only grows, and both
 * waiting and reading go through that drain. The list has no lock, so the calls that drain belong
 * on one thread. A test starts streams, runs the context, waits, then stops and joins.
 */
#include "publishing/stream_harness.hpp"

#include <algorithm>

#include "util/path_text.hpp"

namespace vistamat::test {

FtpProfile loopback_profile(std::uint16_t port, const std::string& user, const std::string& password,
                            const std::filesystem::path& local, const std::string& remote) {
    FtpProfile p;
    p.FtpNom = "Relais";
    p.FtpActif = "true";
    p.FtpSecure = "false";
    p.FtpAdress = "localhost:" + std::to_string(port);
    p.FtpUser = user;
    p.FtpPassw = password;
    p.FtpDossier = remote;
    p.DossierLocal = path_text(local);
    return p;
}

std::string log_text(const StreamEvent& event) {
    const auto* log = std::get_if<event::Log>(&event);
    // Empty text for other events keeps them out of the line counts but not out of described(),
    // which has one entry per collected event.
    if (log == nullptr) return {};
    return log->slot ? log->slot->name() + ": " + log->text : log->text;
}

std::optional<Severity> severity_of(const StreamEvent& event) {
    if (const auto* log = std::get_if<event::Log>(&event)) return log->severity;
    return std::nullopt;
}

std::string describe(const StreamEvent& event) {
    if (const auto* preview = std::get_if<event::PreviewUpdated>(&event)) {
        return "preview " + std::to_string(preview->slot.number());
    }
    return log_text(event);
}

namespace {

std::pair<EventSender, Receiver<StreamEvent>> channel_parts() { return make_channel<StreamEvent>(); }

StationFiles station_files(const std::filesystem::path& station) {
    return StationFiles{station / "Status", station / "LastImage", {}, station / "state"};
}

}  // namespace

StreamHarness::StreamHarness() : StreamHarness(channel_parts()) {}

// Both ends come from a single make_channel call, so the pair is passed in whole and split between
// the two members.
StreamHarness::StreamHarness(std::pair<EventSender, Receiver<StreamEvent>> channel)
    : sender_(std::move(channel.first)), receiver_(std::move(channel.second)) {}

// Covers a test that leaves early, as a failed ASSERT does: destroying a joinable thread would
// terminate the process. Stopping the context makes run() return without waiting for the streams
// to end.
StreamHarness::~StreamHarness() {
    if (runner_.joinable()) {
        signal_.request_stop();
        context_.stop();
        runner_.join();
    }
}

void StreamHarness::use_station(const std::filesystem::path& station) { files_ = station_files(station); }

void StreamHarness::start(const FtpProfile& profile, int slot, const StreamTimings& timings) {
    StreamTask task{profile, Slot(slot), sender_, signal_.watcher(),
                    files_ ? *files_ : station_files(std::filesystem::current_path()), timings, cycles_, shared_, {}};
    // A stream that throws fails the test loudly instead of ending quietly.
    asio::co_spawn(asio::make_strand(context_), run_stream(std::move(task)), [](std::exception_ptr error) {
        // Rethrown here, the exception leaves context_.run() on the runner thread, where nothing
        // catches it, and ends the process.
        if (error) std::rethrow_exception(error);
    });
}

bool StreamHarness::wait_for_cycles(std::uint64_t count, std::chrono::seconds limit) {
    // Counted from this call: with 7 cycles done and a count of 10, the target is 17, whichever
    // streams complete them.
    const std::uint64_t target = cycles_->load() + count;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (cycles_->load() < target) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The context's run() returns once no work is left, so at least one stream must be started first.
void StreamHarness::run() {
    runner_ = std::thread([this] { context_.run(); });
}

void StreamHarness::drain() {
    using Status = Receiver<StreamEvent>::Status;
    for (auto got = receiver_.try_receive(); got.status == Status::Item; got = receiver_.try_receive()) {
        // The connection's state and certificates have tests of their own;
        // the sequences compared here are the log's and the previews'.
        if (std::holds_alternative<event::Connection>(got.item) ||
            std::holds_alternative<event::ServerCertificate>(got.item)) {
            continue;
        }
        events_.push_back(std::move(got.item));
    }
}

bool StreamHarness::wait_until(const std::function<bool(const std::vector<StreamEvent>&)>& done,
                               std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        drain();
        // The condition sees every event since the harness was built, not just new ones, and is
        // tested before the deadline.
        if (done(events_)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool line_is(const std::string& line, const std::string& text) {
    // "FTP1: [STATUS] OnAir.gif : refused" matches "FTP1: [STATUS] OnAir.gif", but "OnAir.gif2"
    // would not.
    return line == text || line.starts_with(text + " : ");
}

long count_lines(const std::vector<std::string>& lines, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line_is(line, text); });
}

bool StreamHarness::wait_for_line(const std::string& text, int count) {
    return wait_until([&](const std::vector<StreamEvent>& events) {
        return std::count_if(events.begin(), events.end(),
                             [&](const StreamEvent& e) { return line_is(log_text(e), text); }) >= count;
    });
}

void StreamHarness::stop_and_join() {
    signal_.request_stop();
    if (runner_.joinable()) runner_.join();
    // After the join, this collects the streams' last events, such as the off-air line.
    drain();
}

const std::vector<StreamEvent>& StreamHarness::events() {
    drain();
    return events_;
}

std::vector<std::string> StreamHarness::described() {
    std::vector<std::string> lines;
    for (const auto& event : events()) lines.push_back(describe(event));
    return lines;
}

}  // namespace vistamat::test

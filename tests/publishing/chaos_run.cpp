/*
 * Runs two streams of the engine against misbehaving relays and turns whatever went wrong into
 * lines of a report. run_chaos builds a lane per stream, starts the engine on both profiles, feeds
 * the folders and waits for the archives to fill. It then calms the relays, asks one more
 * publication of each stream and stops the engine. Only after that does it judge the event log,
 * the archives and the servers' histories, because those checks need settled folders and a
 * complete log. Lane::written is their reference: a picture dropped in a folder must also be
 * entered there.
 */
#include "publishing/chaos_run.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "publishing/archive.hpp"
#include "publishing/stream_event.hpp"
#include "publishing/publication_journal.hpp"
#include "engine/runtime.hpp"
#include "publishing/supervisor.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"
#include "util/path_text.hpp"

namespace vistamat::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* SERVER_HOST = "127.0.0.2";
constexpr const char* REMOTE_FOLDER = "pub";
constexpr const char* ARCHIVE_NAME = "Archive";

// Each picture has a size no other picture has, so a completed upload in
// the server's log names the picture it carried.
std::string picture_bytes(int number, std::mt19937& random) {
    // Number 1 makes 20137 bytes and number 2 makes 20274, so sizes stay distinct as long as
    // numbers do. A number must therefore not be used twice in a run.
    std::string bytes(20000 + 137 * static_cast<std::size_t>(number), '\0');
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    // The bound stops two bytes short of the end, which leaves room for the end marker.
    for (std::size_t i = 2; i + 2 < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
    // A whole JPEG ends with its end marker; without it a picture is taken
    // for one the decoder is still writing.
    bytes[bytes.size() - 2] = '\xFF';
    bytes[bytes.size() - 1] = '\xD9';
    return bytes;
}

std::string picture_name(int number) {
    std::ostringstream name;
    name << "sstv_" << number << ".jpg";
    return name.str();
}

std::vector<fs::path> jpgs_in(const fs::path& folder) {
    std::vector<fs::path> found;
    // With the error code, a folder that does not exist yet, such as an archive before the first
    // publication, gives an empty list instead of an exception. Subfolders are not entered, so
    // pictures in the archive below the incoming folder do not count as left behind.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") found.push_back(entry.path());
    }
    return found;
}

// The byte counts of every upload of `remote_name` that vsftpd completed.
std::multiset<std::uintmax_t> completed_uploads(const std::string& log, const std::string& remote_name) {
    std::multiset<std::uintmax_t> sizes;
    // Group 1 is the path on the server and group 2 the byte count. A set that keeps duplicates is
    // filled from them, since a retried picture can complete more than once with the same size.
    static const std::regex line(R"rx(OK UPLOAD: Client "[^"]*", "([^"]*)", (\d+) bytes)rx");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[1];
        // The slash makes the whole last part of the path match: for "a.jpg", "/pub/a.jpg" counts
        // and "/pub/xa.jpg" does not.
        if (path.size() >= remote_name.size() && path.ends_with("/" + remote_name)) {
            sizes.insert(std::stoull((*it)[2]));
        }
    }
    return sizes;
}

// One side of the run: a server, the relay in front of it, and the profile
// that publishes through the relay.
struct Lane {
    // The steps depend on one another: the server takes its passive range from the relay, and the
    // relay can only start once the server has a port to forward to. Both folders are made before
    // any stream is given the profile.
    Lane(int slot, bool secure, const ChaosSettings& faults, const fs::path& station)
        : proxy(faults),
          server(VsftpdOptions{.tls = secure,
                               .listen_address = SERVER_HOST,
                               .passive_first = proxy.passive_first(),
                               .passive_last = proxy.passive_last()}),
          incoming(station / ("incoming" + std::to_string(slot))) {
        fs::create_directories(incoming);
        fs::create_directories(server.root() / REMOTE_FOLDER);
        proxy.start(SERVER_HOST, server.port());
        profile.FtpNom = ARCHIVE_NAME;
        profile.FtpActif = "true";
        profile.FtpSecure = secure ? "true" : "false";
        // The stream gets the relay's port, not the server's. check_log expects this same text in
        // the connection lines.
        profile.FtpAdress = "127.0.0.1:" + std::to_string(proxy.port());
        profile.FtpUser = server.user();
        profile.FtpPassw = server.password();
        profile.FtpDossier = REMOTE_FOLDER;
        profile.DossierLocal = path_text(incoming);
    }

    fs::path archive() const { return incoming / ARCHIVE_NAME; }

    // Members are built in the order of declaration, and the server's options read the relay's
    // passive range: the relay has to stay declared first.
    ChaosProxy proxy;
    Vsftpd server;
    fs::path incoming;
    FtpProfile profile;
    // Keyed by content, because an archived file has a new name and only its bytes lead back to
    // the number. The map's order is that of the bytes, not that of writing.
    std::map<std::string, int> written;  // bytes → picture number
};

// The line as the window shows it.
std::string shown(const event::Log& line) { return (line.slot ? line.slot->name() + ": " : std::string()) + line.text; }

// Keeps the events in order of arrival until the checks at the end. It has no lock: the thread of
// run_chaos alone drains it and reads it.
class EventLog {
public:
    explicit EventLog(Receiver<StreamEvent> receiver) : receiver_(std::move(receiver)) {}

    // False once every sender is gone.
    bool drain() {
        // Takes whatever is queued and returns instead of waiting for more, so callers poll it
        // between other work.
        for (;;) {
            auto got = receiver_.try_receive();
            if (got.status == Receiver<StreamEvent>::Status::Empty) return true;
            if (got.status == Receiver<StreamEvent>::Status::Closed) return false;
            events_.push_back(std::move(got.item));
        }
    }
    const std::vector<StreamEvent>& events() const { return events_; }

private:
    Receiver<StreamEvent> receiver_;
    std::vector<StreamEvent> events_;
};

// Every line must be one the engine can say, and each stream's lines must
// follow its life: an attempt, then failure or success, then publications.
void check_log(const std::vector<StreamEvent>& events, const std::array<std::string, 2>& addresses,
               ChaosRunReport& report) {
    // The last kind of line seen, kept per stream, is the whole state of the check. Attempt,
    // Failed, Attempt, Connected, Published, Broke, Attempt passes; Published straight after
    // Failed is reported.
    enum class Kind { None, Attempt, Failed, Connected, Resumed, Published, Broke };
    std::array<Kind, 2> last{Kind::None, Kind::None};
    for (const auto& event : events) {
        if (const auto* preview = std::get_if<event::PreviewUpdated>(&event)) {
            if (preview->slot != Slot(1) && preview->slot != Slot(2)) {
                report.failures.push_back("preview event for stream " + std::to_string(preview->slot.number()));
            }
            continue;
        }
        const auto* line = std::get_if<event::Log>(&event);
        if (line == nullptr) continue;
        // Index 0 or 1 for the two streams. A line that belongs to neither gets -1, which must not
        // reach the arrays below and is reported as outside the catalogue.
        const int index = line->slot == Slot(1) ? 0 : line->slot == Slot(2) ? 1 : -1;
        const std::string& rest = line->text;
        const std::string text = shown(*line);
        Kind kind = Kind::None;
        if (index >= 0 && rest == "Connexion à " + addresses[index] + "...") kind = Kind::Attempt;
        if (rest.starts_with("[ERREUR] Échec connexion : ")) kind = Kind::Failed;
        if (rest == "[SUCCÈS] Connecté") kind = Kind::Connected;
        if (rest.starts_with("[OK] Image envoyée : ")) kind = Kind::Published;
        // A publication a broken connection cut short, finished on the next.
        if (rest.starts_with("Publication interrompue, terminée : ")) kind = Kind::Resumed;
        // A connection that broke while in use, with why.
        for (const char* broke : {"[ERREUR] Échec envoi de ", "[ERREUR] Connexion interrompue : ",
                                  "[ERREUR] Dossier distant « ", "[ERREUR] Publication interrompue non terminée : "}) {
            if (rest.starts_with(broke)) kind = Kind::Broke;
        }
        // A longer wait before the next attempt, said after the failure.
        if (index >= 0 && rest.starts_with("Nouvelle tentative dans ")) {
            // The wait is checked but not recorded: the state stays Failed or Broke, from which a
            // new attempt is allowed.
            if (last[index] != Kind::Failed && last[index] != Kind::Broke) {
                report.failures.push_back("line out of order: \"" + text + "\"");
            }
            continue;
        }
        if (index < 0 || kind == Kind::None) {
            report.failures.push_back("line out of the catalogue: \"" + text + "\"");
            continue;
        }
        const Kind before = last[index];
        // An attempt may follow anything but another attempt, even a connection that published
        // nothing. Publishing, resuming and breaking need an open connection; failing and
        // connecting need an attempt just before.
        const bool in_order = kind == Kind::Attempt ? before != Kind::Attempt
                              : kind == Kind::Published || kind == Kind::Broke || kind == Kind::Resumed
                                  ? before == Kind::Connected || before == Kind::Published || before == Kind::Resumed
                                                        : before == Kind::Attempt;
        if (!in_order) report.failures.push_back("line out of order: \"" + text + "\"");
        // Recorded even when out of order, so the next line is judged against what was really
        // said.
        last[index] = kind;
        if (kind == Kind::Connected) ++report.connected[index];
        if (kind == Kind::Failed) ++report.failed[index];
        // Resumed publications are not counted here, so this number can be lower than the number
        // of pictures.
        if (kind == Kind::Published) ++report.publications[index];
    }
}

// Every picture written is in the archive exactly once, byte for byte,
// none is left in the folder, and each reached the server whole.
void check_lane(const Lane& lane, int stream, ChaosRunReport& report) {
    const std::string who = "stream " + std::to_string(stream) + ": ";
    for (const auto& left : jpgs_in(lane.incoming)) {
        report.failures.push_back(who + "left in the folder: " + path_text(left.filename()));
    }
    // Picture number to copies found. A file with an unexpected name is still counted, so a wrong
    // name is not also reported as a lost picture.
    std::map<int, int> archived;
    for (const auto& path : jpgs_in(lane.archive())) {
        const std::string bytes = read_file(path);
        const auto found = lane.written.find(bytes);
        if (found == lane.written.end()) {
            report.failures.push_back(who + "archive holds a picture never written: " + path_text(path.filename()));
            continue;
        }
        // Six digits and an underscore go before the name the picture was written under:
        // "123456_sstv_7.jpg" passes, "sstv_7.jpg" does not.
        static const std::regex archive_name(R"(\d{6}_sstv_\d+\.jpg)");
        if (!std::regex_match(path_text(path.filename()), archive_name)) {
            report.failures.push_back(who + "unexpected archive name " + path_text(path.filename()));
        }
        ++archived[found->second];
    }
    const auto uploads = completed_uploads(lane.server.log_text(), std::string(UPLOAD_NAME));
    for (const auto& [bytes, number] : lane.written) {
        // Zero copies means a lost picture, two means one archived twice. Looking with count first
        // keeps operator[] from adding entries.
        const int copies = archived.count(number) ? archived[number] : 0;
        if (copies != 1) {
            report.failures.push_back(who + picture_name(number) + " archived " + std::to_string(copies) + " times");
        }
        // One complete upload is enough and more are accepted, since a retry may send a picture
        // again. Picture 3 is looked up as 20411 bytes; a transfer cut short has another size and
        // does not match.
        if (uploads.count(bytes.size()) == 0) {
            report.failures.push_back(who + picture_name(number) + " never reached the server whole");
        }
    }
}

// The server's history is exactly the stream's pictures, newest as
// image1.jpg, in the order they were written (a stream publishes oldest
// first), with no hole, no repeat and nothing beyond them: a retry that
// shifted the history twice, or a shift cut short, shows here.
void check_history(const Lane& lane, int stream, ChaosRunReport& report) {
    const std::string who = "stream " + std::to_string(stream) + ": ";
    // The pointers refer to the map's own keys, which stay in place as long as the lane is not
    // changed.
    std::vector<std::pair<int, const std::string*>> by_number;
    for (const auto& [bytes, number] : lane.written) by_number.emplace_back(number, &bytes);
    // Numbers grow in the order of writing within a lane, so the highest is the newest. With 60
    // pictures and the closing ones, stream 1 wrote 2, 4 … 60, 61: image1.jpg must be 61,
    // image2.jpg 60 and image3.jpg 58.
    std::sort(by_number.begin(), by_number.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const fs::path folder = lane.server.root() / REMOTE_FOLDER;
    for (std::size_t index = 1; index <= static_cast<std::size_t>(HISTORY_DEPTH); ++index) {
        const fs::path file = folder / ("image" + std::to_string(index) + ".jpg");
        std::error_code error;
        const bool present = fs::exists(file, error);
        // A lane with fewer pictures than the history is deep must leave the remaining places
        // empty.
        if (index > by_number.size()) {
            if (present) report.failures.push_back(who + path_text(file.filename()) + " beyond the pictures published");
            continue;
        }
        const auto& [number, bytes] = by_number[index - 1];
        if (!present) {
            report.failures.push_back(who + "history has a hole at " + path_text(file.filename()));
        } else if (read_file(file) != *bytes) {
            // Naming the picture found there tells a shifted history, which holds a neighbour,
            // from a damaged file, which matches nothing written.
            const auto found = lane.written.find(read_file(file));
            report.failures.push_back(who + path_text(file.filename()) + " holds " +
                                      (found == lane.written.end() ? std::string("something never written")
                                                                   : picture_name(found->second)) +
                                      " instead of " + picture_name(number));
        }
    }
}

// The condition is tested before the deadline on each round, so one that comes true during the
// last sleep still counts. Draining here keeps the log current during long waits.
bool wait_until(const std::function<bool()>& done, Clock::duration limit, EventLog& log) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        log.drain();
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string last_lines(const std::vector<StreamEvent>& events, std::size_t count) {
    std::string text;
    // Guards the unsigned subtraction: 5 events with a count of 12 start at 0, 100 events start at
    // 88.
    for (std::size_t i = events.size() > count ? events.size() - count : 0; i < events.size(); ++i) {
        const auto* line = std::get_if<event::Log>(&events[i]);
        const auto* preview = std::get_if<event::PreviewUpdated>(&events[i]);
        text += line ? shown(*line) : preview ? "preview " + std::to_string(preview->slot.number()) : "(event)";
        text += " | ";
    }
    return text;
}

// Compares numbers only, which is cheap enough to poll; check_lane compares the contents later. A
// picture archived twice makes the archive too large, so this stays false and the wait runs out.
bool all_archived(const Lane& lane) {
    return jpgs_in(lane.incoming).empty() && jpgs_in(lane.archive()).size() == lane.written.size();
}

}  // namespace

// run_chaos passes on the timings it is given, so a caller who wants these has to put them in the
// options. They are small next to the run's limit of 120 s by default, which leaves time for many
// failures and retries.
StreamTimings chaos_timings() {
    StreamTimings timings;
    timings.reconnect_delay = 200ms;
    // The relay's faults come in bursts; a stream must not sit out the run.
    timings.longest_reconnect_delay = 800ms;
    timings.cycle_pause = 50ms;
    timings.keepalive_period = 2s;
    timings.settle = 200ms;
    timings.restart_delay = 300ms;
    // Stalled connections are given up on quickly.
    timings.server_limits.connect = 2s;
    timings.server_limits.reply = 2s;
    timings.server_limits.transfer = 2s;
    return timings;
}

// The labels rely on run_chaos putting the plain lane first and the secure one second. The picture
// counts include the closing pictures, the elapsed time does not.
std::string ChaosRunReport::summary() const {
    std::ostringstream out;
    for (int i = 0; i < 2; ++i) {
        out << "stream " << i + 1 << (i == 0 ? " (FTP)" : " (FTPS)") << ": " << pictures[i] << " pictures, "
            << publications[i] << " publications, " << connected[i] << " connections, " << failed[i]
            << " failed; relay: " << faults[i].connections << " accepted, " << faults[i].dropped << " dropped, "
            << faults[i].bursts << " bursts of refusals, " << faults[i].delayed << " delayed, " << faults[i].stalled
            << " stalled, " << faults[i].data_refusals << " spells of refused data ports\n";
    }
    out << "all archived " << elapsed.count() << " ms after the first picture\n";
    return out.str();
}

ChaosRunReport run_chaos(const ChaosRunOptions& options) {
    ChaosRunReport report;
    TempDir station;
    // No status pictures in the station: vsftpd runs unconfined here, so the
    // on-air picture's "CWD /" would land in the machine's root.
    TestCa::shared().trust_for_this_process();

    ChaosSettings plain_faults = options.faults;
    ChaosSettings secure_faults = options.faults;
    // Gives the second relay a seed of its own while keeping it derived from the one in the
    // options: seed 1 becomes 7920.
    secure_faults.seed = options.faults.seed * 7919 + 1;
    // Slot numbers are the array index plus one, here and in every report line. The lanes are
    // declared after the station folder they live in, so they are destroyed before it.
    std::array<std::unique_ptr<Lane>, 2> lanes{std::make_unique<Lane>(1, false, plain_faults, station.path()),
                                               std::make_unique<Lane>(2, true, secure_faults, station.path())};
    Config config;
    config.FTP1 = lanes[0]->profile;
    config.FTP2 = lanes[1]->profile;

    auto started = Runtime::start(2);
    if (!started) {
        report.failures.push_back(started.error());
        return report;
    }
    std::unique_ptr<Runtime> runtime = std::move(started).value();
    auto [sender, receiver] = make_channel<StreamEvent>();
    EventLog log(std::move(receiver));
    // Optional so that it can be dropped before the end of the function: as long as this sender
    // lives, the channel cannot close.
    std::optional<EventSender> own_sender(std::move(sender));
    StopSignal signal = start_streams(runtime->executor(), config, *own_sender,
                                      StationFiles{station.path() / "Status", station.path() / "LastImage", {}, station.path() / "state"}, options.timings);

    // One generator serves both contents and pauses, so adding a draw anywhere changes the
    // pictures that follow.
    std::mt19937 random(options.faults.seed);
    const auto first = Clock::now();
    for (int number = 1; number <= options.pictures; ++number) {
        // Even numbers go to the plain lane, odd ones to the secure lane.
        Lane& lane = *lanes[static_cast<std::size_t>(number % 2)];
        const std::string bytes = picture_bytes(number, random);
        write_file(lane.incoming / picture_name(number), bytes);
        lane.written.emplace(bytes, number);
        log.drain();
        // Both ends are included, so two pictures may follow each other at once. The gap must not
        // be negative, as the distribution needs its lower bound first.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<long>(0, options.writer_gap.count())(random)));
    }
    const bool drained =
        wait_until([&] { return all_archived(*lanes[0]) && all_archived(*lanes[1]); }, options.limit, log);
    report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first);
    // Running out of time does not end the run: the closing pictures and the checks still add what
    // they find.
    if (!drained) {
        report.failures.push_back("not everything archived within the time limit");
        report.failures.push_back("last lines: " + last_lines(log.events(), 12));
    }

    // With the path clean again, each stream must still publish.
    for (auto& lane : lanes) lane->proxy.calm();
    std::array<std::string, 2> last_pictures;
    for (std::size_t i = 0; i < 2; ++i) {
        // Continues the count, which keeps sizes unique and makes these the newest pictures of
        // their lanes: after 60, the plain lane gets 61 and the secure one 62.
        const int number = options.pictures + 1 + static_cast<int>(i);
        last_pictures[i] = picture_bytes(number, random);
        write_file(lanes[i]->incoming / picture_name(number), last_pictures[i]);
        lanes[i]->written.emplace(last_pictures[i], number);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const fs::path newest = lanes[i]->server.root() / REMOTE_FOLDER / "image1.jpg";
        const bool published = wait_until(
            [&] {
                std::error_code error;
                // The tests go from cheap to costly. A file not there yet gives an error value
                // that equals no picture's size, so the contents are read only once a file of the
                // right size exists.
                return all_archived(*lanes[i]) && fs::file_size(newest, error) == last_pictures[i].size() &&
                       read_file(newest) == last_pictures[i];
            },
            options.limit, log);
        if (!published) report.failures.push_back("stream " + std::to_string(i + 1) + " stopped publishing");
    }

    // Every stream must end when told to: the channel closes once the last
    // stream has let go of its sender.
    stop_streams(signal);
    // Without this the wait below could not succeed, whatever the streams do.
    own_sender.reset();
    if (!wait_until([&] { return !log.drain(); }, 30s, log)) {
        report.failures.push_back("a stream did not end within 30 s of the stop request");
    }
    // The engine is gone before counts, logs and folders are read, and before the lanes it worked
    // on are destroyed.
    runtime.reset();

    for (std::size_t i = 0; i < 2; ++i) {
        report.faults[i] = lanes[i]->proxy.counts();
        report.pictures[i] = static_cast<int>(lanes[i]->written.size());
    }
    const std::array<std::string, 2> addresses{lanes[0]->profile.FtpAdress, lanes[1]->profile.FtpAdress};
    check_log(log.events(), addresses, report);
    for (std::size_t i = 0; i < 2; ++i) {
        check_lane(*lanes[i], static_cast<int>(i + 1), report);
        check_history(*lanes[i], static_cast<int>(i + 1), report);
    }
    for (std::size_t i = 0; i < 2; ++i) {
        // Fewer than two connections means the faults never forced a stream to come back, so the
        // run proved too little. Very mild faults or very few pictures can fail here.
        if (report.connected[i] < 2) {
            report.failures.push_back("stream " + std::to_string(i + 1) + " never had to reconnect");
        }
    }
    return report;
}

}  // namespace vistamat::test

#include "stream/publishing.hpp"

#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "stream/archive.hpp"
#include "stream/ftp_connection.hpp"
#include "stream/history.hpp"
#include "stream/local_folder.hpp"
#include "stream/pictures.hpp"
#include "stream/published_ledger.hpp"
#include "stream/reconnect_backoff.hpp"
#include "stream/remote_folder.hpp"
#include "stream/server_trust.hpp"
#include "stream/status.hpp"
#include "util/folder.hpp"
#include "util/utf8.hpp"

// Coroutine code below names every argument of a co_await call and keeps
// co_await out of ?:, && and ||: GCC 12 miscompiles temporaries there.

namespace vistamat {

namespace {

using asio::awaitable;
using Clock = std::chrono::steady_clock;

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

enum class Publication { Nothing, Published, Failed };

class Stream {
public:
    explicit Stream(StreamTask task)
        : profile_(std::move(task.profile)),
          stream_(task.stream),
          events_(std::move(task.events)),
          watcher_(std::move(task.watcher)),
          files_(std::move(task.files)),
          timings_(task.timings),
          cycles_(std::move(task.cycles)),
          secure_(config_flag(profile_.FtpSecure)),
          folder_(profile_.DossierLocal),
          prefix_(stream_prefix(stream_)),
          backoff_(timings_.reconnect_delay, timings_.longest_reconnect_delay),
          published_(folder_) {}

    awaitable<void> run();

private:
    awaitable<bool> connect();
    // Waits as long as the backoff says after a failure; true when the
    // stream was told to stop meanwhile.
    awaitable<bool> wait_to_retry();
    void say_connected(bool connected) const {
        events_.send(StreamEvent{StreamEvent::Connection{stream_, connected}});
    }
    awaitable<ftp::Outcome<void>> enter_remote_folder(FtpConnection& connection, bool create);
    awaitable<void> give_up(FtpConnection& connection);
    awaitable<Publication> publish_one();
    awaitable<ftp::Outcome<void>> rotate_history();
    // Logs what is wrong with the local folder, or that it is back, when
    // that differs from the last cycle.
    void note_local_folder(bool listed);
    // Moves a published picture out of the watched folder, or says why it
    // stays, and then remembers it so that it does not go out again.
    void archive(const Folder& watched, const Candidate& picture, bool in_place);
    std::optional<Result<Folder>> archive_folder(const Folder& watched, Folder::Create create) const;
    // Logs each entry refused once, for as long as it stays.
    void note_refused(const std::vector<RefusedEntry>& refused);
    void note_preview(const Result<void>& written);

    FtpProfile profile_;
    std::size_t stream_;
    EventSender events_;
    StopWatcher watcher_;
    StationFiles files_;
    StreamTimings timings_;
    std::shared_ptr<std::atomic<std::uint64_t>> cycles_;
    bool secure_;
    std::filesystem::path folder_;
    std::string prefix_;
    ftp::ServerAddress server_;
    ReconnectBackoff backoff_;
    std::optional<FtpConnection> connection_;
    Clock::time_point last_keepalive_ = Clock::now();
    // Published, but still in the folder because it could not be moved.
    PublishedLedger published_;
    RotationProgress rotation_;
    std::optional<std::string> local_problem_;
    std::set<std::string> refused_;
    std::string preview_problem_;
    // Why the pin file was refused at the last connection; none once it
    // is read again, so that a new trouble is said too.
    std::optional<std::string> pin_trouble_;
};

awaitable<void> Stream::run() {
    auto server = ftp::parse_server_address(profile_.FtpAdress);
    if (!server) {
        // Nothing to try until the settings change, and a save starts new
        // streams.
        events_.log(prefix_ + "[ERREUR] " + ftp::host_label(profile_.FtpAdress) + " : " + server.error());
        co_return;
    }
    server_ = std::move(server).value();
    for (;;) {
        if (watcher_.stop_requested()) break;
        bool needs_reconnect = false;
        if (!connection_) {
            const bool connected = co_await connect();
            if (!connected) {
                const bool stop = co_await wait_to_retry();
                if (stop) break;
                continue;
            }
        }
        const Publication outcome = co_await publish_one();
        if (outcome == Publication::Published) backoff_.published();
        if (outcome == Publication::Failed) needs_reconnect = true;
        if (!needs_reconnect && Clock::now() - last_keepalive_ >= timings_.keepalive_period) {
            const auto alive = co_await connection_->keep_alive();
            if (alive) {
                last_keepalive_ = Clock::now();
            } else {
                events_.log(prefix_ + "[ERREUR] Connexion interrompue : " + alive.error());
                needs_reconnect = true;
            }
        }
        if (needs_reconnect) {
            connection_.reset();  // no QUIT, no off-air picture
            say_connected(false);
            // A NOOP fails at most once a keep-alive period: only a failure
            // to publish can turn into a flood of connections.
            if (outcome == Publication::Failed) {
                const bool stop = co_await wait_to_retry();
                if (stop) break;
            }
        }
        if (cycles_) ++*cycles_;
        const bool stop = co_await pause_or_stop(watcher_, timings_.cycle_pause);
        if (stop) break;
    }
    if (connection_) {
        std::string off_air = "OffAir.gif";
        (void)co_await upload_status(*connection_, files_.status_folder, off_air, events_, stream_);
        (void)co_await connection_->quit();
        connection_.reset();
        say_connected(false);
    }
}

awaitable<bool> Stream::wait_to_retry() {
    const ReconnectBackoff::Wait wait = backoff_.failed();
    if (wait.delay <= std::chrono::milliseconds(0)) co_return false;
    if (wait.announce) events_.log(prefix_ + "Nouvelle tentative dans " + describe_wait(wait.delay));
    co_return co_await pause_or_stop(watcher_, wait.delay);
}

awaitable<bool> Stream::connect() {
    backoff_.connecting();
    std::string address = server_.shown;
    events_.log(prefix_ + "Connexion à " + address + "...");
    ftp::TlsPeer peer = server_.tls_name;
    if (secure_) {
        auto expected = expected_peer(files_.pin_file, address, peer.name);
        if (expected) {
            peer = std::move(expected).value();
            pin_trouble_.reset();
        } else if (expected.error() != pin_trouble_) {
            // Said once, not at every reconnection: nothing changes until
            // the user mends the file, and a server only a pin admitted
            // says at each attempt that its certificate is refused.
            events_.log(prefix_ + "[ERREUR] Certificats approuvés illisibles : " + expected.error());
            pin_trouble_ = expected.error();
        }
    }
    std::string user = profile_.FtpUser;
    std::string password = profile_.FtpPassw;
    const ftp::Limits limits = timings_.server_limits;
    auto opened = co_await open_connection(limits, secure_, address, peer, user, password);
    if (secure_) {
        const ftp::Outcome<void> outcome = opened ? ftp::Outcome<void>{} : ftp::Outcome<void>{opened.failure()};
        report_certificate(events_, stream_, address, peer, outcome);
    }
    if (!opened) {
        events_.log(prefix_ + "[ERREUR] Échec connexion : " + opened.error());
        co_return false;
    }
    events_.log(prefix_ + "[SUCCÈS] Connecté");
    std::string on_air = "OnAir.gif";
    if (profile_.FtpDossier.empty()) {
        (void)co_await upload_status(*opened, files_.status_folder, on_air, events_, stream_);
    } else {
        // The folder is made sure of before the station goes on air: a
        // server where nothing can be published must not show it on air.
        // It is reached as it will be after the status picture, from "/"
        // when that picture is uploaded, else from the login folder.
        if (read_status_picture(files_.status_folder, on_air)) {
            std::string root = "/";
            (void)co_await opened->change_folder(root);
        }
        auto ready = co_await enter_remote_folder(*opened, true);
        if (!ready) {
            co_await give_up(*opened);
            co_return false;
        }
        const bool moved = co_await upload_status(*opened, files_.status_folder, on_air, events_, stream_);
        if (moved) {
            auto back = co_await enter_remote_folder(*opened, false);
            if (!back) {
                co_await give_up(*opened);
                co_return false;
            }
        }
    }
    connection_ = std::move(opened).value();
    say_connected(true);
    last_keepalive_ = Clock::now();
    co_return true;
}

awaitable<ftp::Outcome<void>> Stream::enter_remote_folder(FtpConnection& connection, bool create) {
    std::string dossier = profile_.FtpDossier;
    const std::string shown = "Dossier distant « " + utf8::replace_invalid(dossier) + " »";
    auto entered = co_await enter_folder(connection, dossier, create);
    if (!entered) {
        events_.log(prefix_ + "[ERREUR] " + shown + " inaccessible : " + entered.error());
        co_return entered.failure();
    }
    if (entered.value()) events_.log(prefix_ + shown + " créé");
    co_return ftp::Outcome<void>{};
}

// Nothing can be published on this connection: it is closed, and the
// stream tries again after the reconnection delay, which the caller's
// failure starts.
awaitable<void> Stream::give_up(FtpConnection& connection) { (void)co_await connection.quit(); }

// The archive folder when it is a folder of its own, nullopt when the
// pictures stay in the watched folder (no FtpNom, or one that names the
// watched folder itself).
std::optional<Result<Folder>> Stream::archive_folder(const Folder& watched, Folder::Create create) const {
    if (profile_.FtpNom.empty()) return std::nullopt;
    // A whole path typed by the operator is theirs to choose, links and all;
    // only what lies inside the watched folder is not followed.
    const std::filesystem::path named(profile_.FtpNom);
    auto archive = named.is_absolute() ? Folder::open(named, create) : watched.open_below(named, create);
    if (archive && archive.value().same_as(watched)) return std::nullopt;
    return archive;
}

awaitable<Publication> Stream::publish_one() {
    auto watched = Folder::open(folder_);
    if (!watched || !published_.load()) {
        note_local_folder(false);
        co_return Publication::Nothing;
    }
    const bool in_place = !archive_folder(watched.value(), Folder::Create::No).has_value();
    const std::set<std::string> archived =
        in_place ? read_archive_ledger(watched.value()) : std::set<std::string>{};
    const CandidateFilter filter{timings_.settle, &published_.identities(), in_place ? &archived : nullptr};
    const auto listing = list_folder(watched.value(), filter);
    note_local_folder(listing.has_value());
    if (!listing) co_return Publication::Nothing;
    note_refused(listing->refused);
    const auto ready = first_ready(watched.value(), listing->candidates, timings_.unfinished_wait);
    if (!ready) co_return Publication::Nothing;
    const Candidate& picture = ready->picture;

    // Read before anything changes on the server: an unreadable picture
    // leaves the history as it was.
    const auto bytes = read_picture(watched.value(), picture);
    if (!bytes) co_return Publication::Nothing;
    // Judged again on what was read: the decoder may have written more since.
    const Completeness state = completeness(bytes.value());
    if (bytes.value().size() != picture.identity.size || state == Completeness::Empty ||
        (state == Completeness::Unfinished && !ready->unfinished)) {
        co_return Publication::Nothing;
    }

    const std::string name = utf8::replace_invalid(picture.name);
    const auto rotated = co_await rotate_history();
    if (!rotated) {
        events_.log(prefix_ + "[ERREUR] Échec envoi de " + name + " : " + rotated.error());
        co_return Publication::Failed;
    }
    std::string newest = history_name(1);
    const auto stored = co_await connection_->put(newest, bytes.value());
    if (!stored) {
        events_.log(prefix_ + "[ERREUR] Échec envoi de " + name + " : " + stored.error());
        co_return Publication::Failed;
    }
    rotation_.picture_stored();

    note_preview(write_preview(files_.preview(stream_), bytes.value()));
    if (state == Completeness::Unfinished) {
        events_.log(prefix_ + "[ERREUR] Image incomplète envoyée telle quelle : " + name);
    } else {
        events_.log(prefix_ + "[OK] Image envoyée : " + name);
    }
    // After the publication line, so that what went wrong locally reads as
    // what followed it.
    archive(watched.value(), picture, in_place);
    co_return Publication::Published;
}

// Resumes the shift where the last attempt stopped. Fails when the
// connection broke: the step under way stays to do, on the next connection.
awaitable<ftp::Outcome<void>> Stream::rotate_history() {
    while (!rotation_.complete()) {
        const RotationStep step = rotation_.next();
        std::string from = step.from;
        ftp::Outcome<void> accepted;
        if (step.to) {
            std::string to = *step.to;
            accepted = co_await connection_->rename(from, to);
        } else {
            accepted = co_await connection_->delete_file(from);
        }
        if (!accepted) {
            // Refused (most often: that image does not exist yet) on a
            // connection that still answers counts as done. A broken
            // connection fails every later exchange at once.
            const auto alive = co_await connection_->keep_alive();
            if (!alive) co_return alive.failure();
            last_keepalive_ = Clock::now();
        }
        rotation_.step_done();
    }
    co_return ftp::Outcome<void>{};
}

void Stream::note_local_folder(bool listed) {
    std::optional<std::string> problem;
    if (!listed) {
        problem = local_folder_problem(folder_);
        // Listed a moment later after all: nothing to say this time.
        if (!problem) return;
    }
    if (problem == local_problem_) return;
    if (problem) {
        events_.log(prefix_ + "[ERREUR] " + *problem);
    } else {
        events_.log(prefix_ + "Dossier local « " + utf8::replace_invalid(folder_.string()) + " » de nouveau lisible");
    }
    local_problem_ = std::move(problem);
}

void Stream::archive(const Folder& watched, const Candidate& picture, bool in_place) {
    const std::string name = archive_name(local_now(), picture.path);
    const auto note = [&](const std::string& archived) { return add_to_archive_ledger(watched, archived); };
    const auto archive = in_place ? std::nullopt : archive_folder(watched, Folder::Create::Yes);
    Result<std::string> moved = Error{""};
    if (!archive) {
        moved = move_to_archive(watched, picture.name, watched, name, note);
    } else if (!*archive) {
        moved = Error{archive->error()};
    } else {
        moved = move_to_archive(watched, picture.name, archive->value(), name);
    }
    if (moved) return;
    const std::string shown = utf8::replace_invalid(picture.name);
    events_.log(prefix_ + "[ERREUR] Image non archivée : " + shown + " : " + moved.error());
    // Still in the folder: remembered, so that it does not go out again.
    if (auto noted = published_.add(picture); !noted) {
        events_.log(prefix_ + "[ERREUR] Image non mémorisée comme publiée : " + shown + " : " + noted.error());
    }
}

void Stream::note_refused(const std::vector<RefusedEntry>& refused) {
    std::set<std::string> now;
    for (const auto& entry : refused) {
        now.insert(entry.name);
        if (refused_.contains(entry.name)) continue;
        events_.log(prefix_ + "[ERREUR] Fichier ignoré, jamais publié : « " + entry.name + " » " +
                    std::string(refusal_reason(entry.kind)));
    }
    // Said again if it comes back after it was gone.
    refused_ = std::move(now);
}

void Stream::note_preview(const Result<void>& written) {
    if (written) {
        preview_problem_.clear();
        events_.send(StreamEvent{StreamEvent::PreviewUpdated{stream_}});
        return;
    }
    if (written.error() == preview_problem_) return;
    preview_problem_ = written.error();
    events_.log(prefix_ + "[ERREUR] Aperçu non écrit : " + written.error());
}

}  // namespace

std::string stream_prefix(std::size_t stream) { return "FTP" + std::to_string(stream) + ": "; }

awaitable<void> run_stream(StreamTask task) {
    if (!config_flag(task.profile.FtpActif)) co_return;
    // Logging in with the empty password would only be refused, again and
    // again, until the server bans the station; the application says why
    // the stream waits for the password to be typed again.
    if (task.profile.password_unreadable()) co_return;
    Stream state(std::move(task));
    co_await state.run();
}

}  // namespace vistamat

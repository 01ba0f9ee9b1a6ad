#include "publishing/publishing.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <ctime>
#include <map>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "publishing/archive.hpp"
#include "publishing/coordination.hpp"
#include "publishing/ftp_connection.hpp"
#include "publishing/history.hpp"
#include "publishing/history_shift.hpp"
#include "publishing/local_folder.hpp"
#include "publishing/pictures.hpp"
#include "publishing/publication_journal.hpp"
#include "publishing/published_ledger.hpp"
#include "publishing/reconnect_backoff.hpp"
#include "publishing/remedy.hpp"
#include "publishing/remote_folder.hpp"
#include "publishing/server_trust.hpp"
#include "publishing/status.hpp"
#include "util/folder.hpp"
#include "util/local_time.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

using asio::awaitable;
using Clock = std::chrono::steady_clock;

std::tm local_now() { return local_time_of(std::time(nullptr)); }

enum class Publication { Nothing, Published, Failed };

// Still the very file listed, as it was listed.
bool unchanged(const Folder& folder, const Candidate& picture) {
    const auto now = folder.examine(picture.name);
    if (!now) return false;
    const EntryInfo& info = now.value();
    return info.kind == EntryKind::Regular && info.device == picture.identity.device &&
           info.inode == picture.identity.inode && info.size == picture.identity.size &&
           info.modified_ns == picture.identity.modified_ns;
}

class Stream {
public:
    explicit Stream(StreamTask task)
        : profile_(std::move(task.profile)),
          slot_(task.slot),
          events_(std::move(task.events)),
          log_(events_, slot_),
          watcher_(std::move(task.watcher)),
          files_(std::move(task.files)),
          timings_(task.timings),
          cycles_(std::move(task.cycles)),
          secure_(config_flag(profile_.FtpSecure)),
          folder_(utf8_path(profile_.DossierLocal)),
          backoff_(timings_.reconnect_delay, timings_.longest_reconnect_delay),
          destination_(publication_key(profile_)),
          shared_(task.shared ? std::move(task.shared)
                              : std::make_shared<Coordination>(std::vector<FtpProfile>{profile_}, files_.state_folder)),
          turn_(shared_->turn(turn_key(profile_))),
          share_(shared_->folder(folder_, destination_)),
          retry_(std::move(task.retry)) {
        // Only what is asked from now on is for this stream.
        if (retry_) retry_->catch_up();
    }

    awaitable<void> run();

private:
    enum class Quietly : bool { No, Yes };
    // Quietly: the server closed a connection it found idle, which is no
    // news for the operator: no lines but failures, no status picture.
    awaitable<bool> connect(Quietly quietly = Quietly::No);
    // Waits as long as the backoff says after a failure; true when the
    // stream was told to stop meanwhile.
    awaitable<bool> wait_to_retry();
    void say_connected(bool connected) const {
        events_.send(event::Connection{slot_, connected});
    }
    awaitable<ftp::Outcome<void>> enter_remote_folder(FtpConnection& connection, bool create);
    awaitable<void> give_up(FtpConnection& connection);
    awaitable<Publication> publish_one();
    // Finishes a publication a crash or a broken connection left under way
    // (see publication_journal.hpp). Holds the destination's turn.
    awaitable<ftp::Outcome<void>> finish_interrupted(const std::optional<Folder>& state);
    // Uploads `picture` as `name`; after an idle spell, a connection the
    // server closed meanwhile is opened again once, quietly.
    awaitable<ftp::Outcome<void>> upload(const Folder& watched, const Candidate& picture, const OpenedFile& file,
                                         std::string name);
    // The state folder, or why it cannot be used, said once.
    std::optional<Folder> state_folder();
    // Logs what is wrong with the local folder, or that it is back, when
    // that differs from the last cycle.
    void note_local_folder(bool listed);
    // Once every stream that watches the folder has published `picture`,
    // moves it out of the folder, or says why it stays.
    void archive_if_done(const Folder& watched, const Candidate& picture, bool in_place);
    std::optional<Result<Folder>> archive_folder(const Folder& watched, Folder::Create create) const;
    // Logs each entry refused once, for as long as it stays.
    void note_refused(const std::vector<RefusedEntry>& refused);
    // Logs each picture that cannot be read, once for each reason.
    void note_unreadable(const std::map<std::string, std::string>& unreadable);
    void note_preview(const Result<void>& written);
    void note_renames(const std::optional<std::string>& refusal);
    void remember(const Candidate& picture);

    FtpProfile profile_;
    Slot slot_;
    EventSender events_;
    StreamLog log_;
    StopWatcher watcher_;
    StationFiles files_;
    StreamTimings timings_;
    std::shared_ptr<std::atomic<std::uint64_t>> cycles_;
    bool secure_;
    std::filesystem::path folder_;
    ftp::ServerAddress server_;
    ReconnectBackoff backoff_;
    std::optional<FtpConnection> connection_;
    Clock::time_point last_keepalive_ = Clock::now();
    // When the server last answered: a connection idle since longer may
    // have been closed by the server.
    Clock::time_point last_exchange_ = Clock::now();
    std::string destination_;
    std::shared_ptr<Coordination> shared_;
    std::shared_ptr<Turn> turn_;
    std::shared_ptr<FolderShare> share_;
    std::optional<StopWatcher> retry_;
    // Whether this connection looked for a publication to finish.
    bool interrupted_checked_ = false;
    // A journal that could not be written, kept here instead.
    std::optional<JournalEntry> unwritten_journal_;
    std::optional<std::string> state_problem_;
    std::optional<std::string> journal_problem_;
    // The server refuses renames on this connection: pictures replace
    // image1.jpg. What it said, as last logged.
    bool renames_refused_ = false;
    std::optional<std::string> rename_refusal_;
    // Pictures this run tried to move out: not tried again before a restart.
    std::set<FileIdentity> archive_tried_;
    std::optional<std::string> local_problem_;
    std::set<std::string> refused_;
    std::map<std::string, std::string> unreadable_;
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
        log_.error(ftp::host_label(profile_.FtpAdress) + " : " + server.error());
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
        Publication outcome = co_await publish_one();
        if (outcome == Publication::Published) backoff_.published();
        if (outcome == Publication::Failed) needs_reconnect = true;
        if (!needs_reconnect && connection_ && Clock::now() - last_keepalive_ >= timings_.keepalive_period) {
            const auto alive = co_await connection_->keep_alive();
            if (alive) {
                last_keepalive_ = last_exchange_ = Clock::now();
            } else if (alive.failure().cause == ftp::Cause::ConnectionLost) {
                // Closed by the server while idle, as many hosts do well
                // before a keep-alive period: opened again as if nothing
                // happened, and said only if that fails.
                connection_.reset();
                const bool again = co_await connect(Quietly::Yes);
                if (!again) {
                    needs_reconnect = true;
                    outcome = Publication::Failed;
                }
            } else {
                log_.error("Connexion interrompue : " + alive.error());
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
        (void)co_await upload_status(*connection_, files_.status_folder, off_air, log_, slot_);
        (void)co_await connection_->quit();
        connection_.reset();
        say_connected(false);
    }
}

awaitable<bool> Stream::wait_to_retry() {
    const ReconnectBackoff::Wait wait = backoff_.failed();
    if (wait.delay <= std::chrono::milliseconds(0)) co_return false;
    if (wait.announce) log_.info("Nouvelle tentative dans " + describe_wait(wait.delay));
    if (!retry_) co_return co_await pause_or_stop(watcher_, wait.delay);
    using namespace asio::experimental::awaitable_operators;
    const auto ended = co_await (pause_or_stop(watcher_, wait.delay) || retry_->changed());
    if (ended.index() == 0) co_return std::get<0>(ended);
    co_return watcher_.stop_requested();
}

awaitable<bool> Stream::connect(Quietly quietly) {
    const bool quiet = quietly == Quietly::Yes;
    backoff_.connecting();
    // A retry asked for before this attempt is answered by it.
    if (retry_) retry_->catch_up();
    std::string address = server_.shown;
    if (!quiet) log_.info("Connexion à " + address + "...");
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
            log_.error("Certificats approuvés illisibles : " + expected.error());
            pin_trouble_ = expected.error();
        }
    }
    std::string user = profile_.FtpUser;
    std::string password = profile_.FtpPassw;
    const ftp::Limits limits = timings_.server_limits;
    auto opened = co_await open_connection(limits, secure_, address, peer, user, password);
    if (secure_ && (!quiet || !opened)) {
        const ftp::Outcome<void> outcome = opened ? ftp::Outcome<void>{} : ftp::Outcome<void>{opened.failure()};
        report_certificate(events_, slot_, address, peer, outcome);
    }
    if (!opened) {
        // The same words as the connection test: what failed, then what to do.
        log_.error("Échec connexion : " + with_remedy(opened.failure()));
        co_return false;
    }
    if (!quiet) log_.success("Connecté");
    std::string on_air = "OnAir.gif";
    const bool has_status = read_status_picture(files_.status_folder, on_air).ok();
    if (profile_.FtpDossier.empty()) {
        if (!quiet) {
            (void)co_await upload_status(*opened, files_.status_folder, on_air, log_, slot_);
        } else if (has_status) {
            // Where the status picture would have left the connection.
            std::string root = "/";
            (void)co_await opened->change_folder(root);
        }
    } else {
        // The folder is made sure of before the station goes on air: a
        // server where nothing can be published must not show it on air.
        // It is reached as it will be after the status picture, from "/"
        // when that picture is uploaded, else from the login folder.
        if (has_status) {
            std::string root = "/";
            (void)co_await opened->change_folder(root);
        }
        auto ready = co_await enter_remote_folder(*opened, true);
        if (!ready) {
            co_await give_up(*opened);
            co_return false;
        }
        if (!quiet) {
            const bool moved = co_await upload_status(*opened, files_.status_folder, on_air, log_, slot_);
            if (moved) {
                auto back = co_await enter_remote_folder(*opened, false);
                if (!back) {
                    co_await give_up(*opened);
                    co_return false;
                }
            }
        }
    }
    connection_ = std::move(opened).value();
    if (!quiet) say_connected(true);
    last_keepalive_ = last_exchange_ = Clock::now();
    interrupted_checked_ = false;
    renames_refused_ = false;
    co_return true;
}

awaitable<ftp::Outcome<void>> Stream::enter_remote_folder(FtpConnection& connection, bool create) {
    std::string dossier = profile_.FtpDossier;
    const std::string shown = "Dossier distant « " + utf8::replace_invalid(dossier) + " »";
    auto entered = co_await enter_folder(connection, dossier, create);
    if (!entered) {
        log_.error(shown + " inaccessible : " + entered.error());
        co_return entered.failure();
    }
    if (entered.value()) log_.info(shown + " créé");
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
    const std::filesystem::path named = utf8_path(profile_.FtpNom);
    auto archive = named.is_absolute() ? Folder::open(named, create) : watched.open_below(named, create);
    if (archive && archive.value().same_as(watched)) return std::nullopt;
    return archive;
}

std::optional<Folder> Stream::state_folder() {
    auto state = Folder::open_inside(files_.state_folder, Folder::Create::Yes);
    if (state) {
        state_problem_.reset();
        return std::move(state).value();
    }
    if (state.error() != state_problem_) {
        log_.error("Dossier d'état inutilisable, reprise après coupure impossible : " +
                    state.error());
        state_problem_ = state.error();
    }
    return std::nullopt;
}

awaitable<Publication> Stream::publish_one() {
    auto watched = Folder::open(folder_);
    if (!watched || !share_->load()) {
        note_local_folder(false);
        co_return Publication::Nothing;
    }
    // A publication left under way goes first: its picture is still in the
    // folder, and must not go out a second time.
    std::optional<Folder> state;
    if (!interrupted_checked_) {
        state = state_folder();
        auto turn = co_await take_turn(turn_, watcher_, timings_.turn_poll);
        if (!turn) co_return Publication::Nothing;
        const auto finished = co_await finish_interrupted(state);
        if (!finished) {
            log_.error("Publication interrompue non terminée : " + finished.error());
            co_return Publication::Failed;
        }
        interrupted_checked_ = true;
    }

    const bool in_place = !archive_folder(watched.value(), Folder::Create::No).has_value();
    const std::set<std::string> archived =
        in_place ? read_archive_ledger(watched.value()) : std::set<std::string>{};
    const CandidateFilter filter{timings_.settle, nullptr, in_place ? &archived : nullptr};
    const auto listing = list_folder(watched.value(), filter);
    note_local_folder(listing.has_value());
    if (!listing) co_return Publication::Nothing;
    note_refused(listing->refused);

    // What went out already waits here until every stream of the folder
    // has it, or because it could not be moved.
    const std::set<FileIdentity> published = share_->published_to(destination_);
    std::vector<Candidate> fresh;
    for (const auto& picture : listing->candidates) {
        if (published.contains(picture.identity)) {
            archive_if_done(watched.value(), picture, in_place);
        } else {
            fresh.push_back(picture);
        }
    }

    // Unreadable pictures (another account's, still held by the decoder)
    // are passed over, so that they never hold back the ones behind them.
    std::map<std::string, std::string> unreadable;
    auto ready = first_ready(watched.value(), fresh, timings_.unfinished_wait, &unreadable);
    note_unreadable(unreadable);
    if (!ready) co_return Publication::Nothing;
    unreadable_.erase(ready->picture.name);
    const Candidate& picture = ready->picture;
    const OpenedFile& file = ready->file;
    if (!state) state = state_folder();

    const std::string name = utf8::replace_invalid(picture.name);
    auto turn = co_await take_turn(turn_, watcher_, timings_.turn_poll);
    if (!turn) co_return Publication::Nothing;
    bool replaced_newest = renames_refused_;
    if (!renames_refused_) {
        // Whole on the server before the history moves: a failed upload
        // leaves it as it was.
        const auto uploaded = co_await upload(watched.value(), picture, file, std::string(UPLOAD_NAME));
        // Cut shorter while it went out: the decoder is rewriting it, and
        // the new file is taken as any other. The server is untouched.
        if (!uploaded && uploaded.failure().cause == ftp::Cause::BadArgument) co_return Publication::Nothing;
        if (!uploaded) {
            log_.error("Échec envoi de " + name + " : " + uploaded.error());
            co_return Publication::Failed;
        }
        // Grown or rewritten while it went out: what the server has is not
        // the picture the decoder finished. Taken again, as the new file.
        if (!unchanged(watched.value(), picture)) co_return Publication::Nothing;
        const JournalEntry entry{destination_, folder_, picture.name, picture.identity};
        unwritten_journal_ = entry;
        if (state) {
            if (auto written = write_journal(*state, entry); written) {
                unwritten_journal_.reset();
                journal_problem_.reset();
            } else if (written.error() != journal_problem_) {
                // Kept in memory meanwhile: only a power cut can cost more.
                log_.error("Journal de publication non écrit : " + written.error());
                journal_problem_ = written.error();
            }
        }
        const auto shifted = co_await shift_history(*connection_, HISTORY_DEPTH + 1);
        if (!shifted) {
            log_.error("Échec envoi de " + name + " : " + shifted.error());
            interrupted_checked_ = false;
            co_return Publication::Failed;
        }
        const auto placed = co_await place_upload(*connection_);
        if (!placed) {
            log_.error("Échec envoi de " + name + " : " + placed.error());
            interrupted_checked_ = false;
            co_return Publication::Failed;
        }
        if (placed.value().placement == Placement::Refused) {
            renames_refused_ = replaced_newest = true;
            note_renames(placed.value().refusal);
        } else {
            note_renames(std::nullopt);
        }
        last_exchange_ = Clock::now();
    }
    if (replaced_newest) {
        // Better the newest picture on the page than none: it replaces
        // image1.jpg, and the loss of the one before is said.
        const auto stored = co_await upload(watched.value(), picture, file, history_name(1));
        if (!stored) {
            log_.error("Échec envoi de " + name + " : " + stored.error());
            co_return Publication::Failed;
        }
        std::string leftover(UPLOAD_NAME);
        (void)co_await connection_->delete_file(leftover);
    }
    remember(picture);
    if (state) {
        (void)remove_journal(*state, destination_);
    }
    unwritten_journal_.reset();
    turn.reset();

    note_preview(write_preview(files_.preview(slot_), file.fd.get(), picture.identity.size));
    if (replaced_newest) {
        log_.error("Image envoyée à la place de image1.jpg, historique non décalé : " + name);
    } else if (ready->unfinished) {
        log_.error("Image incomplète envoyée telle quelle : " + name);
    } else {
        log_.ok("Image envoyée : " + name);
    }
    // After the publication line, so that what went wrong locally reads as
    // what followed it.
    archive_if_done(watched.value(), picture, in_place);
    co_return Publication::Published;
}

awaitable<ftp::Outcome<void>> Stream::upload(const Folder& watched, const Candidate& picture, const OpenedFile& file,
                                             std::string name) {
    const bool idle = Clock::now() - last_exchange_ >= timings_.idle_spell;
    std::string target = name;
    auto stored = co_await connection_->put(target, picture_source(watched, picture, file));
    if (!stored && idle && stored.failure().cause == ftp::Cause::ConnectionLost) {
        connection_.reset();
        const bool again = co_await connect(Quietly::Yes);
        if (!again) co_return stored.failure();
        stored = co_await connection_->put(name, picture_source(watched, picture, file));
    }
    if (stored) last_exchange_ = Clock::now();
    co_return stored;
}

awaitable<ftp::Outcome<void>> Stream::finish_interrupted(const std::optional<Folder>& state) {
    std::optional<JournalEntry> entry = unwritten_journal_;
    if (!entry && state) entry = read_journal(*state, destination_);
    if (!entry) co_return ftp::Outcome<void>{};
    const std::string name = utf8::replace_invalid(entry->name);
    const auto listed = co_await connection_->list("");
    if (!listed && listed.failure().cause != ftp::Cause::Refused) co_return listed.failure();
    if (!listed) {
        // How far it went cannot be known without the listing: the picture,
        // still in its folder, simply goes out again.
        log_.error("Publication interrompue de " + name + " reprise du début : " + listed.error());
        if (state) (void)remove_journal(*state, destination_);
        unwritten_journal_.reset();
        co_return ftp::Outcome<void>{};
    }
    const auto& names = listed.value();
    const bool uploaded = std::find(names.begin(), names.end(), UPLOAD_NAME) != names.end();
    bool placed_now = false;
    if (uploaded) {
        const auto shifted = co_await shift_history(*connection_, first_missing(names));
        if (!shifted) co_return shifted.failure();
        const auto placed = co_await place_upload(*connection_);
        if (!placed) co_return placed.failure();
        if (placed.value().placement == Placement::Refused) {
            // Still in its folder: it goes out again as any picture would.
            note_renames(placed.value().refusal);
            if (state) (void)remove_journal(*state, destination_);
            unwritten_journal_.reset();
            co_return ftp::Outcome<void>{};
        }
        placed_now = true;
    }
    // Published, whether just now or before the interruption: remembered
    // and said, as any publication, if it is still the picture it was.
    const auto share = shared_->folder(entry->folder, destination_);
    if (const auto folder = Folder::open(entry->folder); folder) {
        const auto info = folder.value().examine(entry->name);
        if (info && info.value().kind == EntryKind::Regular && info.value().device == entry->identity.device &&
            info.value().inode == entry->identity.inode) {
            const Candidate picture{entry->folder / utf8_path(entry->name), entry->name, entry->identity, info.value().created_ns};
            if (auto noted = share->add(destination_, picture); !noted) {
                log_.error("Image non mémorisée comme publiée : " + name + " : " + noted.error());
            }
            if (const auto file = open_picture(folder.value(), picture); file) {
                note_preview(write_preview(files_.preview(slot_), file.value().fd.get(), picture.identity.size));
            }
        }
    }
    if (state) (void)remove_journal(*state, destination_);
    unwritten_journal_.reset();
    last_exchange_ = Clock::now();
    // The line its publication did not get to say before the interruption.
    if (placed_now) log_.info("Publication interrompue, terminée : " + name);
    log_.ok("Image envoyée : " + name);
    co_return ftp::Outcome<void>{};
}

void Stream::remember(const Candidate& picture) {
    if (auto noted = share_->add(destination_, picture); !noted) {
        log_.error("Image non mémorisée comme publiée : " + utf8::replace_invalid(picture.name) +
                    " : " + noted.error());
    }
}

void Stream::note_renames(const std::optional<std::string>& refusal) {
    if (refusal == rename_refusal_) return;
    if (refusal) {
        log_.error("Le serveur refuse de renommer (" + *refusal +
                    ") : l'historique n'est plus décalé, chaque image remplace image1.jpg");
    } else {
        log_.info("Le serveur accepte de nouveau de renommer : l'historique est de nouveau décalé");
    }
    rename_refusal_ = refusal;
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
        log_.error("" + *problem);
    } else {
        log_.info("Dossier local « " + utf8::replace_invalid(path_text(folder_)) + " » de nouveau lisible");
    }
    local_problem_ = std::move(problem);
}

void Stream::archive_if_done(const Folder& watched, const Candidate& picture, bool in_place) {
    if (archive_tried_.contains(picture.identity)) return;
    const auto lock = share_->lock_for_archiving();
    if (!share_->given_to_all(picture.identity)) return;
    archive_tried_.insert(picture.identity);
    // Another stream of the folder may have moved it already.
    const auto still = watched.examine(picture.name);
    if (!still || still.value().kind != EntryKind::Regular || still.value().inode != picture.identity.inode) return;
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
    // Remembered as published all the same: it stays, and never goes out
    // again.
    log_.error("Image non archivée : " + utf8::replace_invalid(picture.name) + " : " +
                moved.error());
}

void Stream::note_refused(const std::vector<RefusedEntry>& refused) {
    std::set<std::string> now;
    for (const auto& entry : refused) {
        now.insert(entry.name);
        if (refused_.contains(entry.name)) continue;
        log_.error("Fichier ignoré, jamais publié : « " + entry.name + " » " +
                    std::string(refusal_reason(entry.kind)));
    }
    // Said again if it comes back after it was gone.
    refused_ = std::move(now);
}

void Stream::note_unreadable(const std::map<std::string, std::string>& unreadable) {
    for (const auto& [name, reason] : unreadable) {
        const auto known = unreadable_.find(name);
        if (known != unreadable_.end() && known->second == reason) continue;
        log_.error("Image illisible, passée pour l'instant : " + reason);
    }
    // Only the pictures looked at this cycle are known: one that was not
    // reached keeps what was said of it.
    for (const auto& [name, reason] : unreadable) unreadable_[name] = reason;
}

void Stream::note_preview(const Result<void>& written) {
    if (written) {
        preview_problem_.clear();
        events_.send(event::PreviewUpdated{slot_});
        return;
    }
    if (written.error() == preview_problem_) return;
    preview_problem_ = written.error();
    log_.error("Aperçu non écrit : " + written.error());
}

}  // namespace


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

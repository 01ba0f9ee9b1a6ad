#include "stream/publishing.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

#include "stream/archive.hpp"
#include "stream/ftp_connection.hpp"
#include "stream/pictures.hpp"
#include "stream/status.hpp"
#include "util/file_io.hpp"

// Coroutine code below names every argument of a co_await call and keeps
// co_await out of ?:, && and ||: GCC 12 miscompiles temporaries there.

namespace vistamat {

namespace {

using asio::awaitable;
using Clock = std::chrono::steady_clock;

std::string history_name(int index) { return "image" + std::to_string(index) + ".jpg"; }

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

enum class Publication { Nothing, Published, PutFailed };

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
          archive_folder_(folder_ / profile_.FtpNom),
          prefix_(stream_prefix(stream_)) {}

    awaitable<void> run();

private:
    awaitable<bool> connect();
    awaitable<Publication> publish_one();
    awaitable<void> rotate_history();
    void archive(const Candidate& picture, bool in_place);
    bool archives_in_place() const;

    FtpProfile profile_;
    std::size_t stream_;
    EventSender events_;
    StopWatcher watcher_;
    StationFiles files_;
    StreamTimings timings_;
    std::shared_ptr<std::atomic<std::uint64_t>> cycles_;
    bool secure_;
    std::filesystem::path folder_;
    std::filesystem::path archive_folder_;
    std::string prefix_;
    std::optional<FtpConnection> connection_;
    Clock::time_point last_keepalive_ = Clock::now();
    // Published, but still in the folder because it could not be moved.
    std::set<FileIdentity> published_;
};

awaitable<void> Stream::run() {
    for (;;) {
        if (watcher_.stop_requested()) break;
        bool needs_reconnect = false;
        if (!connection_) {
            const bool connected = co_await connect();
            if (!connected) {
                co_await sleep_for(timings_.reconnect_delay);
                continue;
            }
        }
        const Publication outcome = co_await publish_one();
        if (outcome == Publication::PutFailed) needs_reconnect = true;
        if (!needs_reconnect && Clock::now() - last_keepalive_ >= timings_.keepalive_period) {
            const bool alive = co_await connection_->keep_alive();
            if (alive) {
                last_keepalive_ = Clock::now();
            } else {
                needs_reconnect = true;
            }
        }
        if (needs_reconnect) connection_.reset();  // no QUIT, no off-air picture
        if (cycles_) ++*cycles_;
        const bool stop = co_await pause_or_stop(watcher_, timings_.cycle_pause);
        if (stop) break;
    }
    if (connection_) {
        std::string off_air = "OffAir.gif";
        co_await upload_status(*connection_, files_.status_folder, off_air, events_, stream_);
        co_await connection_->quit();
        connection_.reset();
    }
}

awaitable<bool> Stream::connect() {
    std::string address = server_address(profile_.FtpAdress);
    events_.log(prefix_ + "Connexion à " + address + "...");
    std::string tls_name = tls_server_name(profile_.FtpAdress);
    std::string user = profile_.FtpUser;
    std::string password = profile_.FtpPassw;
    auto opened = co_await open_connection(secure_, address, tls_name, user, password);
    if (!opened) {
        events_.log(prefix_ + "[ERREUR] Échec connexion");
        co_return false;
    }
    events_.log(prefix_ + "[SUCCÈS] Connecté");
    std::string on_air = "OnAir.gif";
    co_await upload_status(*opened, files_.status_folder, on_air, events_, stream_);
    if (!profile_.FtpDossier.empty()) {
        std::string dossier = profile_.FtpDossier;
        co_await opened->change_folder(dossier);
    }
    connection_ = std::move(opened);
    last_keepalive_ = Clock::now();
    co_return true;
}

bool Stream::archives_in_place() const {
    if (profile_.FtpNom.empty()) return true;
    std::error_code error;
    return std::filesystem::equivalent(folder_, archive_folder_, error);
}

awaitable<Publication> Stream::publish_one() {
    const bool in_place = archives_in_place();
    const std::set<std::string> archived = in_place ? read_archive_ledger(folder_) : std::set<std::string>{};
    const CandidateFilter filter{timings_.settle, &published_, in_place ? &archived : nullptr};
    const auto candidates = list_candidates(folder_, filter);
    if (!candidates || candidates->empty()) co_return Publication::Nothing;
    const Candidate picture = candidates->front();

    // Read before anything changes on the server: an unreadable picture
    // leaves the history as it was.
    const auto bytes = read_whole_file(picture.path);
    if (!bytes) co_return Publication::Nothing;

    co_await rotate_history();
    std::string newest = history_name(1);
    const bool stored = co_await connection_->put(newest, bytes.value());
    if (!stored) co_return Publication::PutFailed;

    if (write_preview(files_.preview(stream_), bytes.value())) {
        events_.send(StreamEvent{StreamEvent::PreviewUpdated{stream_}});
    }
    archive(picture, in_place);
    events_.log(prefix_ + "[OK] Image envoyée");
    co_return Publication::Published;
}

awaitable<void> Stream::rotate_history() {
    std::string oldest = history_name(HISTORY_DEPTH);
    co_await connection_->delete_file(oldest);
    for (int index = HISTORY_DEPTH - 1; index >= 1; --index) {
        std::string from = history_name(index);
        std::string to = history_name(index + 1);
        co_await connection_->rename(from, to);
    }
}

void Stream::archive(const Candidate& picture, bool in_place) {
    std::function<bool(const std::string&)> claim;
    if (in_place) claim = [this](const std::string& name) { return add_to_archive_ledger(folder_, name); };
    const auto moved = move_to_archive(picture.path, archive_folder_, archive_name(local_now(), picture.path), claim);
    if (!moved) published_.insert(picture.identity);
}

}  // namespace

std::string stream_prefix(std::size_t stream) { return "FTP" + std::to_string(stream) + ": "; }

awaitable<void> run_stream(StreamTask task) {
    if (!config_flag(task.profile.FtpActif)) co_return;
    Stream state(std::move(task));
    co_await state.run();
}

}  // namespace vistamat

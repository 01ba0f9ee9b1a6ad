/*
 * Turns profiles into text keys and uses them to find what streams share: a Turn for each turn key
 * and a FolderShare for each watched folder. Coordination guards its two maps with one mutex and
 * hands out shared pointers, so equal keys lead to the same object. Each FolderShare guards its
 * ledgers with a mutex of its own, apart from the one held for archiving.
 */
#include "publishing/coordination.hpp"

#include "publishing/destination.hpp"
#include "util/path_text.hpp"

namespace vistamat {

// The user is left out, so two accounts publishing into the same server folder get the same key
// and wait for each other.
std::string turn_key(const FtpProfile& profile) {
    const auto destination = destination_of(profile);
    return destination ? destination->text() : std::string();
}

// An empty key is passed on as it is, not as "user@", because callers test for empty().
std::string publication_key(const FtpProfile& profile) {
    const std::string where = turn_key(profile);
    return where.empty() ? where : profile.FtpUser + "@" + where;
}

// From /srv, "./in/" becomes "/srv/./in/", then "/srv/in/", then "/srv/in". The size test keeps a
// lone "/" whole. The work is on the text alone, so a link and its target keep different keys.
std::string folder_key(const std::filesystem::path& folder) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(folder, error);
    if (error) absolute = folder;
    std::string text = path_text(absolute.lexically_normal());
    while (text.size() > 1 && (text.back() == '/' || text.back() == static_cast<char>(std::filesystem::path::preferred_separator))) {
        text.pop_back();
    }
    return text;
}

bool Turn::try_take() {
    const std::lock_guard lock(mutex_);
    if (taken_) return false;
    taken_ = true;
    return true;
}

void Turn::release() {
    const std::lock_guard lock(mutex_);
    taken_ = false;
}

// The turn is tried before the stop is looked at, so a free turn is given even to a stream already
// told to stop.
asio::awaitable<std::optional<TurnHold>> take_turn(std::shared_ptr<Turn> turn, StopWatcher& watcher,
                                                   std::chrono::milliseconds poll) {
    while (!turn->try_take()) {
        if (watcher.stop_requested()) co_return std::nullopt;
        const bool stop = co_await pause_or_stop(watcher, poll);
        if (stop) co_return std::nullopt;
    }
    co_return TurnHold(std::move(turn));
}

FolderShare::FolderShare(std::filesystem::path folder, std::filesystem::path state,
                         std::vector<std::string> destinations)
    : folder_(std::move(folder)), state_(std::move(state)), destinations_(std::move(destinations)) {
    // Makes the ledgers up front, because load() only goes through those already in the map.
    for (const auto& destination : destinations_) (void)ledger(destination);
}

// Called with mutex_ held, except from the constructor. The returned reference survives later
// insertions, as std::map does not move its elements. The folder is part of the digest, so two
// folders sent to one destination keep separate files.
PublishedLedger& FolderShare::ledger(const std::string& destination) {
    auto found = ledgers_.find(destination);
    if (found == ledgers_.end()) {
        const std::string file = "published-" + key_digest(folder_key(folder_) + "\n" + destination);
        found = ledgers_.emplace(destination, PublishedLedger(folder_, state_ / file)).first;
    }
    return found->second;
}

bool FolderShare::load() {
    const std::lock_guard lock(mutex_);
    bool loaded = true;
    // load() stands first in the && so that one failure does not keep the remaining ledgers from
    // being loaded.
    for (auto& [destination, ledger] : ledgers_) loaded = ledger.load() && loaded;
    return loaded;
}

std::set<FileIdentity> FolderShare::published_to(const std::string& destination) {
    const std::lock_guard lock(mutex_);
    return ledger(destination).identities();
}

Result<void> FolderShare::add(const std::string& destination, const Candidate& picture) {
    const std::lock_guard lock(mutex_);
    // The list is loaded before each addition; a failed load does not prevent it, and the caller
    // gets the result of add() alone.
    PublishedLedger& list = ledger(destination);
    (void)list.load();
    return list.add(picture);
}

// Only the destinations given at construction count, not one whose ledger was made later; with
// none at all the answer is true.
bool FolderShare::given_to_all(const FileIdentity& picture) {
    const std::lock_guard lock(mutex_);
    for (const auto& destination : destinations_) {
        if (!ledger(destination).identities().contains(picture)) return false;
    }
    return true;
}

Coordination::Coordination(const std::vector<FtpProfile>& profiles, std::filesystem::path state)
    : state_(std::move(state)) {
    std::map<std::string, std::pair<std::filesystem::path, std::vector<std::string>>> watchers;
    for (const auto& profile : profiles) {
        if (!config_flag(profile.FtpActif)) continue;
        const std::string destination = publication_key(profile);
        if (destination.empty()) continue;
        // Profiles whose folders have the same key are grouped, and the last spelling read is kept
        // as the path. A destination listed twice does no harm, as both lead to one ledger.
        auto& [folder, destinations] = watchers[folder_key(utf8_path(profile.DossierLocal))];
        folder = utf8_path(profile.DossierLocal);
        destinations.push_back(destination);
    }
    for (auto& [key, watched] : watchers) {
        folders_.emplace(key, std::make_shared<FolderShare>(watched.first, state_, std::move(watched.second)));
    }
}

std::shared_ptr<Turn> Coordination::turn(const std::string& key) {
    const std::lock_guard lock(mutex_);
    auto& turn = turns_[key];
    if (!turn) turn = std::make_shared<Turn>();
    return turn;
}

// `destination` matters only when the share is made here; an existing share is returned with its
// destinations unchanged.
std::shared_ptr<FolderShare> Coordination::folder(const std::filesystem::path& folder, const std::string& destination) {
    const std::lock_guard lock(mutex_);
    auto& share = folders_[folder_key(folder)];
    if (!share) share = std::make_shared<FolderShare>(folder, state_, std::vector<std::string>{destination});
    return share;
}

}  // namespace vistamat

#pragma once

// What the streams of one generation share beyond the event channel:
//   - a turn per destination, so that two streams that publish into the
//     same server folder never interleave their shifts of its history;
//   - per watched folder, which of its pictures each stream watching it has
//     published, so that a picture leaves the folder only once every one
//     of them has.
// Built once per generation from its profiles; a stream started on its own
// (tests, tools) makes one for itself.

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "publishing/pictures.hpp"
#include "publishing/published_ledger.hpp"
#include "engine/stop_signal.hpp"
#include "util/result.hpp"

namespace vistamat {

// The account and folder a stream publishes into, as the records and the
// journal are keyed: "user@host:port/folder". Empty when the host field
// names no server.
std::string publication_key(const FtpProfile& profile);
// What two streams must take turns on: the server folder, whoever logs in.
std::string turn_key(const FtpProfile& profile);
// The watched folder as one text whatever way it was typed ("in", "./in/").
std::string folder_key(const std::filesystem::path& folder);

class Turn {
public:
    bool try_take();
    void release();

private:
    std::mutex mutex_;
    bool taken_ = false;
};

// Holds a turn until it is destroyed, also when the coroutine that holds it
// is abandoned where it waits.
class TurnHold {
public:
    explicit TurnHold(std::shared_ptr<Turn> turn) : turn_(std::move(turn)) {}
    TurnHold(TurnHold&& other) noexcept = default;
    TurnHold& operator=(TurnHold&&) = delete;
    TurnHold(const TurnHold&) = delete;
    ~TurnHold() {
        if (turn_) turn_->release();
    }

private:
    std::shared_ptr<Turn> turn_;
};

// The turn, once no other stream holds it, or nullopt when the stream is
// told to stop first. A turn is held for one publication, a few seconds at
// most, and rarely wanted by two streams at once: waiting for it looks
// again every `poll`, which the generation's stop or abort ends at once.
asio::awaitable<std::optional<TurnHold>> take_turn(std::shared_ptr<Turn> turn, StopWatcher& watcher,
                                                   std::chrono::milliseconds poll);

// The pictures of one watched folder and who has published them. Safe to
// use from several streams at once.
class FolderShare {
public:
    // `destinations`: the publication keys of the active streams watching
    // the folder. `state`: the folder the lists are kept in.
    FolderShare(std::filesystem::path folder, std::filesystem::path state, std::vector<std::string> destinations);

    // False while the folder cannot be listed (see PublishedLedger::load).
    bool load();
    std::set<FileIdentity> published_to(const std::string& destination);
    Result<void> add(const std::string& destination, const Candidate& picture);
    // Every stream watching the folder has it: it may leave the folder.
    bool given_to_all(const FileIdentity& picture);
    // Only one stream at a time decides and moves a picture out.
    std::unique_lock<std::mutex> lock_for_archiving() { return std::unique_lock(archiving_); }

    const std::vector<std::string>& destinations() const { return destinations_; }

private:
    PublishedLedger& ledger(const std::string& destination);

    std::filesystem::path folder_;
    std::filesystem::path state_;
    std::vector<std::string> destinations_;
    std::mutex mutex_;
    std::map<std::string, PublishedLedger> ledgers_;
    std::mutex archiving_;
};

class Coordination {
public:
    // The active profiles among `profiles`; `state` is the station's state
    // folder.
    Coordination(const std::vector<FtpProfile>& profiles, std::filesystem::path state);

    std::shared_ptr<Turn> turn(const std::string& key);
    // The share of `folder`; one is made for a folder no active profile
    // watches (a publication finished for a profile changed since).
    std::shared_ptr<FolderShare> folder(const std::filesystem::path& folder, const std::string& destination);
    const std::filesystem::path& state() const { return state_; }

private:
    std::filesystem::path state_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Turn>> turns_;
    std::map<std::string, std::shared_ptr<FolderShare>> folders_;
};

}  // namespace vistamat

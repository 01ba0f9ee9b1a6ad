#pragma once

// Everything the GUI thread takes in between frames: what the streams and
// connection tests say, and what the application's own background work
// (a save, the log file's writer, the quit sequence, a signal) reports.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "engine/event_channel.hpp"
#include "publishing/local_folder.hpp"
#include "publishing/stream_event.hpp"

namespace vistamat {

namespace event {

// A save of the settings has finished; `config` is what it wrote, and
// `error` the reason it failed, if it did.
struct SaveDone {
    Config config;
    std::optional<std::string> error;
    bool operator==(const SaveDone&) const = default;
};

// The log file stopped taking lines (`error` says why), or takes them
// again.
struct LogFileChanged {
    std::optional<std::string> error;
    bool operator==(const LogFileChanged&) const = default;
};

// A pin was written to the user's pin file, or removed from it (no key),
// or `error` says why it was not.
struct PinsWritten {
    std::string server;
    std::optional<std::string> key;
    std::optional<std::string> error;
    bool operator==(const PinsWritten&) const = default;
};

// What was started to show the station folder gave up.
struct FolderNotShown {
    std::string why;
    bool operator==(const FolderNotShown&) const = default;
};
// What a check of a profile's Local folder found, `path` as it was then
// typed; `created` when the check followed a creation asked for, `error`
// why that creation failed.
struct LocalFolderChecked {
    Slot slot{1};
    std::string path;
    LocalFolderCheck check;
    bool created = false;
    std::optional<std::string> error;
    bool operator==(const LocalFolderChecked&) const = default;
};

// The station's status pictures ("OnAir.gif", "OffAir.gif") still missing;
// `made` those just drawn, `error` why drawing them failed.
struct StatusPictures {
    std::vector<std::string> missing;
    std::vector<std::string> made;
    std::optional<std::string> error;
    bool operator==(const StatusPictures&) const = default;
};

// The program was started again for this station: its window comes
// forward instead.
struct RaiseWindow {
    bool operator==(const RaiseWindow&) const = default;
};

// Someone outside the window asked the program to end (a signal).
struct QuitRequested {
    bool operator==(const QuitRequested&) const = default;
};

// The quit sequence is over: the window may close.
struct CloseWindow {
    bool operator==(const CloseWindow&) const = default;
};

}  // namespace event

using Event = std::variant<event::Log, event::PreviewUpdated, event::ProbeStep, event::ServerCertificate,
                           event::Connection, event::SaveDone, event::LogFileChanged, event::PinsWritten, event::FolderNotShown,
                           event::LocalFolderChecked, event::StatusPictures, event::RaiseWindow,
                           event::QuitRequested, event::CloseWindow>;
using AppSender = Sender<Event>;

// The same event, as one of the whole program's.
Event to_event(StreamEvent item);

// What the streams send, as events of the whole program.
inline EventSender stream_sender(const AppSender& app) { return app.adapted<StreamEvent>(to_event); }

// One handler per alternative, for std::visit: an event kind added without
// its handler fails to compile.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace vistamat

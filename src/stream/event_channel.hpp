#pragma once

// What the streams and the application's own background work (a save, the
// end of the quit sequence, a signal) tell the window, carried from any thread to the GUI thread.
// Sends never wait and never fail; once the receiving end is gone they are
// dropped.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "config/config.hpp"
#include "ftp/certificate.hpp"

namespace vistamat {

struct StreamEvent {
    struct Log {
        std::string text;
        bool operator==(const Log&) const = default;
    };
    struct PreviewUpdated {
        std::size_t stream;
        bool operator==(const PreviewUpdated&) const = default;
    };
    // A save of the settings has finished; `config` is what it wrote, and
    // `error` the reason it failed, if it did.
    struct SaveDone {
        Config config;
        std::optional<std::string> error;
        bool operator==(const SaveDone&) const = default;
    };
    // Someone outside the window asked the program to end (a signal).
    struct QuitRequested {
        bool operator==(const QuitRequested&) const = default;
    };
    // The quit sequence is over: the window may close.
    struct CloseWindow {
        bool operator==(const CloseWindow&) const = default;
    };
    // One step of a connection test started from the settings.
    struct ProbeStep {
        std::size_t stream;  // 1 to 4
        std::string label;   // "Connexion à ftp.example.org:21"
        bool ok;
        std::string detail;  // why it failed, or what it found; may be empty
        bool last;           // the test is over
        bool operator==(const ProbeStep&) const = default;
    };
    // What became of a server's certificate on a secure connection: refused
    // (with what it says of itself, and the key pinned for the server, if
    // one was), or accepted, which makes any earlier refusal history.
    struct ServerCertificate {
        std::size_t stream;  // 1 to 4
        std::string server;  // "host:port", as pinned
        std::optional<ftp::CertificateInfo> refused;
        std::string pinned_key;
        bool operator==(const ServerCertificate&) const = default;
    };
    // A stream logged in to its server, or lost or left that connection.
    struct Connection {
        std::size_t stream;  // 1 to 4
        bool connected;
        bool operator==(const Connection&) const = default;
    };
    std::variant<Log, PreviewUpdated, SaveDone, QuitRequested, CloseWindow, ProbeStep, ServerCertificate, Connection>
        value;

    bool operator==(const StreamEvent&) const = default;
};

namespace detail {
struct EventQueue;
}

class EventSender {
public:
    explicit EventSender(std::shared_ptr<detail::EventQueue> queue);
    EventSender(const EventSender& other);
    EventSender& operator=(const EventSender& other);
    EventSender(EventSender&& other) noexcept;
    EventSender& operator=(EventSender&& other) noexcept;
    ~EventSender();

    void send(StreamEvent event) const;

    // A copy whose sends are dropped whenever `open` says no. `open` is
    // called on the sender's thread at each send.
    EventSender gated(std::function<bool()> open) const;
    void log(std::string text) const { send(StreamEvent{StreamEvent::Log{std::move(text)}}); }

private:
    void release();
    std::shared_ptr<detail::EventQueue> queue_;
    std::shared_ptr<const std::function<bool()>> gate_;
};

class EventReceiver {
public:
    enum class Status { Event, Empty, Closed };
    struct Received {
        Status status;
        StreamEvent event;  // meaningful only with Status::Event
    };

    explicit EventReceiver(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) noexcept = default;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();

    // Never waits. Closed only once every sending end is gone and the
    // queue is drained.
    Received try_receive();

    // Called after each send, from the sender's thread, so that a waiting
    // GUI loop wakes at once. It must be cheap and thread-safe.
    void set_wake(std::function<void()> wake);

private:
    std::shared_ptr<detail::EventQueue> queue_;
};

std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace vistamat

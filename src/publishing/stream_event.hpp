#pragma once

// What the streams and the connection tests tell the window. Each event is
// a value: a log line carries its slot and its severity, so that nothing
// downstream ever reads the text back to learn what it meant.

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "config/slot.hpp"
#include "engine/event_channel.hpp"
#include "engine/task_failure.hpp"
#include "ftp/certificate.hpp"

namespace vistamat {

// How a line is drawn. The words that open a line ("[ERREUR]", "[OK]") are
// the operator's and stay in the text; they are never read back.
enum class Severity {
    Info,
    Success,
    // An on-air or off-air picture that went up.
    Status,
    Error,
};

namespace event {

// One line of the log. Without a slot, the line is the program's own; with
// one, it is shown after "FTP{n}: ".
struct Log {
    std::optional<Slot> slot;
    Severity severity = Severity::Info;
    std::string text;
    bool operator==(const Log&) const = default;
};

// The slot's preview file was replaced.
struct PreviewUpdated {
    Slot slot;
    bool operator==(const PreviewUpdated&) const = default;
};

// One step of a connection test started from the settings.
struct ProbeStep {
    Slot slot;
    std::string label;   // "Connexion à ftp.example.org:21"
    bool ok;
    std::string detail;  // why it failed, or what it found; may be empty
    bool last;           // the test is over
    // Not ok, but nothing the stream cannot mend itself (a remote folder it
    // will create).
    bool warning = false;
    bool operator==(const ProbeStep&) const = default;
};

// What became of a server's certificate on a secure connection: refused
// (with what it says of itself, and the key pinned for the server, if one
// was), or accepted, which makes any earlier refusal history.
struct ServerCertificate {
    Slot slot;
    std::string server;  // "host:port", as pinned
    std::optional<ftp::CertificateInfo> refused;
    std::string pinned_key;
    bool operator==(const ServerCertificate&) const = default;
};

// A stream logged in to its server, or lost or left that connection.
struct Connection {
    Slot slot;
    bool connected;
    bool operator==(const Connection&) const = default;
};

}  // namespace event

using StreamEvent =
    std::variant<event::Log, event::PreviewUpdated, event::ProbeStep, event::ServerCertificate, event::Connection>;
using EventSender = Sender<StreamEvent>;

// The lines of one slot's stream (or of the program, without a slot), each
// opened by the words its severity is known by.
class StreamLog {
public:
    StreamLog(EventSender events, std::optional<Slot> slot) : events_(std::move(events)), slot_(slot) {}

    void info(std::string text) const { say(Severity::Info, std::move(text)); }
    // "[OK] {text}": a picture published.
    void ok(std::string text) const { say(Severity::Success, "[OK] " + text); }
    // "[SUCCÈS] {text}"
    void success(std::string text) const { say(Severity::Success, "[SUCCÈS] " + text); }
    // "[ERREUR] {text}"
    void error(std::string text) const { say(Severity::Error, "[ERREUR] " + text); }
    // "[STATUS] {text}", an error when the picture did not go up.
    void status(std::string text, bool failed) const {
        say(failed ? Severity::Error : Severity::Status, "[STATUS] " + text);
    }

    const EventSender& events() const { return events_; }

private:
    void say(Severity severity, std::string text) const {
        events_.send(event::Log{slot_, severity, std::move(text)});
    }

    EventSender events_;
    std::optional<Slot> slot_;
};

// A co_spawn completion handler for publishing tasks that are not
// restarted: the exception that ended one is logged as an error.
struct LogTaskFailure {
    StreamLog log;
    void operator()(std::exception_ptr error) const {
        if (error) log.error(describe_exception(error));
    }
};

}  // namespace vistamat

// A Windows test process runs under wine, which cannot start the Linux
// servers and commands the tests need: CreateProcess on a Linux program
// "succeeds" with no process and no redirected output. They are started by
// tests/support/fixture_host.py on the Linux side instead, one TCP
// connection per process. What goes over it:
//   to the host    one JSON line: the request; later "close-stdout" lines;
//                  then the end of the stream, which asks for the stop.
//   from the host  "pid N" or "error TEXT"; "out N" and N bytes of stdout;
//                  "eof" at its end; "exit status N" or "exit signal N";
//                  "stopped" once the child's whole tree is gone.
// The host stops the child as soon as the connection ends, so nothing
// outlives a test process that died.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/child_process.hpp"
#include "support/host_path.hpp"
#include "support/sockets.hpp"

namespace vistamat::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto NO_HOST = ~std::uintptr_t{0};
// Starting python3 on a busy machine may take a while.
constexpr std::chrono::seconds ANSWER_LIMIT{30};
// The host gives the descendants 5 s, then the child 5 s more.
constexpr std::chrono::seconds STOP_LIMIT{20};

std::string json_text(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;  // UTF-8 as it is
        }
    }
    return quoted + "\"";
}

std::string json_list(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (const auto& text : texts) list += (list.size() > 1 ? "," : "") + json_text(text);
    return list + "]";
}

std::string json_flag(bool value) { return value ? "true" : "false"; }

std::string start_request(const std::vector<std::string>& argv, const ChildProcess::Options& options, bool wait) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    return "{\"argv\":" + json_list(argv) + ",\"environment\":" + json_list(options.environment) +
           ",\"capture_stdout\":" + json_flag(options.capture_stdout) +
           ",\"stdin_lifeline\":" + json_flag(options.stdin_lifeline) + ",\"output_file\":" +
           json_text(options.output_file.empty() ? std::string() : host_path(options.output_file)) +
           ",\"wait\":" + json_flag(wait) + "}\n";
}

// The host wine-run.sh started for this process, as "127.0.0.1:PORT".
int connect_to_host() {
    const char* where = std::getenv("VISTAMAT_FIXTURE_HOST");
    if (where == nullptr || *where == '\0') {
        throw std::runtime_error(
            "VISTAMAT_FIXTURE_HOST is not set: a Windows test process starts its servers through the fixture host, "
            "so run it with tests/support/wine-run.sh");
    }
    const std::string text(where);
    const auto colon = text.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    int port = 0;
    try {
        port = colon == std::string::npos ? 0 : std::stoi(text.substr(colon + 1));
    } catch (const std::exception&) {
        port = 0;
    }
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("VISTAMAT_FIXTURE_HOST is not ADDRESS:PORT: " + text);
    }
    address.sin_port = htons(static_cast<u_short>(port));
    const int host = sockets::open_stream(AF_INET);
    if (host < 0) throw std::runtime_error("no socket for the fixture host");
    if (::connect(static_cast<SOCKET>(host), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = ::WSAGetLastError();
        sockets::close(host);
        throw std::runtime_error("cannot reach the fixture host at " + text + " (Winsock error " +
                                 std::to_string(error) + ")");
    }
    // Small messages, each waited for by the other side.
    const BOOL no_delay = TRUE;
    sockets::set_option(host, IPPROTO_TCP, TCP_NODELAY, no_delay);
    return host;
}

// Closes the connection at the end of a scope, whatever happens in it.
struct HostConnection {
    int socket;
    ~HostConnection() { sockets::close(socket); }
};

void send_text(int host, std::string_view text) {
    while (!text.empty()) {
        const long sent = sockets::send(host, text.data(), text.size());
        if (sent <= 0) throw std::runtime_error("the fixture host has gone");
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

enum class Received { Some, Nothing, Closed };

// Appends what arrives on `host` to `buffer`, waiting until `deadline`
// at most.
Received receive_some(int host, std::string& buffer, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const long long wait_ms = std::clamp<long long>(left.count(), 0, 3'600'000);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(host), &readable);
    timeval limit{static_cast<long>(wait_ms / 1000), static_cast<long>(wait_ms % 1000 * 1000)};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready < 0) return Received::Closed;
    if (ready == 0) return Received::Nothing;
    char chunk[16384];
    const long n = sockets::receive(host, chunk, sizeof chunk);
    if (n <= 0) return Received::Closed;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return Received::Some;
}

struct Message {
    std::string kind;      // "pid", "out", "exit"…
    std::string argument;  // the rest of its line
    std::string data;      // the bytes that follow "out N"
};

// The first whole message in `buffer`, taken out of it.
std::optional<Message> next_message(std::string& buffer) {
    const auto end = buffer.find('\n');
    if (end == std::string::npos) return std::nullopt;
    const std::string line = buffer.substr(0, end);
    const auto space = line.find(' ');
    Message message{line.substr(0, space), space == std::string::npos ? std::string() : line.substr(space + 1), {}};
    std::size_t taken = end + 1;
    if (message.kind == "out") {
        const std::size_t size = std::stoull(message.argument);
        if (buffer.size() < taken + size) return std::nullopt;
        message.data = buffer.substr(taken, size);
        taken += size;
    }
    buffer.erase(0, taken);
    return message;
}

// "exited with status N" or "killed by signal N", as the POSIX side says.
std::string described(const std::string& how) {
    if (how.starts_with("status ")) return "exited with " + how;
    if (how.starts_with("signal ")) return "killed by " + how;
    return how;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    const std::string request = start_request(argv, options, false);
    const int host = connect_to_host();
    host_ = static_cast<std::uintptr_t>(host);
    try {
        send_text(host, request);
        const auto deadline = Clock::now() + ANSWER_LIMIT;
        std::optional<Message> answer;
        while (!(answer = next_message(received_))) {
            if (!receive(deadline)) throw std::runtime_error("the fixture host did not answer");
        }
        if (answer->kind == "error") throw std::runtime_error(answer->argument);
        if (answer->kind != "pid") throw std::runtime_error("the fixture host answered \"" + answer->kind + "\"");
        pid_ = std::stoi(answer->argument);
    } catch (...) {
        sockets::close(host);
        host_ = NO_HOST;
        throw;
    }
    stdout_open_ = options.capture_stdout;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::receive(Clock::time_point deadline) {
    if (host_ == NO_HOST) return false;
    switch (receive_some(static_cast<int>(host_), received_, deadline)) {
        case Received::Some:
            return true;
        case Received::Nothing:
            return false;
        case Received::Closed:
            break;
    }
    // The host ends every child when it goes, so this one is gone too.
    take_messages();
    stdout_open_ = false;
    if (exit_.empty()) exit_ = "lost with the fixture host";
    return false;
}

void ChildProcess::take_messages() {
    while (auto message = next_message(received_)) {
        if (message->kind == "out") {
            if (stdout_open_) pending_ += message->data;
        } else if (message->kind == "eof") {
            stdout_open_ = false;
        } else if (message->kind == "exit") {
            exit_ = described(message->argument);
        }
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
        take_messages();
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!stdout_open_) return std::nullopt;
    } while (receive(deadline));
    return std::nullopt;
}

void ChildProcess::close_stdout() {
    if (!stdout_open_) return;
    stdout_open_ = false;
    // The host closes its end of the pipe, as the POSIX side closes its own.
    if (host_ != NO_HOST) {
        try {
            send_text(static_cast<int>(host_), "close-stdout\n");
        } catch (const std::exception&) {
            // Gone already: so is the child.
        }
    }
}

bool ChildProcess::has_exited() {
    if (pid_ < 0) return true;
    while (receive(Clock::now())) {
    }
    take_messages();
    return !exit_.empty();
}

std::string ChildProcess::describe_exit() {
    if (pid_ < 0) return "stopped";
    return has_exited() ? exit_ : "still running";
}

void ChildProcess::stop() noexcept {
    stdout_open_ = false;
    if (host_ == NO_HOST) return;
    const int host = static_cast<int>(host_);
    // The end of the request stream asks the host to end the child's whole
    // tree and reap it; it closes the connection once that is done, so the
    // servers' ports and files are free when this returns.
    ::shutdown(static_cast<SOCKET>(host), SD_SEND);
    const auto deadline = Clock::now() + STOP_LIMIT;
    while (receive_some(host, received_, deadline) == Received::Some) received_.clear();
    sockets::close(host);
    host_ = NO_HOST;
    received_.clear();
    pid_ = -1;
}

CommandResult run_command(const std::vector<std::string>& argv) {
    const std::string request = start_request(argv, ChildProcess::Options{.capture_stdout = true}, true);
    const HostConnection host{connect_to_host()};
    send_text(host.socket, request);
    CommandResult result;
    std::string buffer;
    while (true) {
        while (auto message = next_message(buffer)) {
            if (message->kind == "out") {
                result.output += message->data;
            } else if (message->kind == "error") {
                throw std::runtime_error(message->argument);
            } else if (message->kind == "exit") {
                result.exit_code = message->argument.starts_with("status ") ? std::stoi(message->argument.substr(7)) : -1;
                return result;
            }
        }
        // As on Linux, a command is waited for as long as it runs.
        if (receive_some(host.socket, buffer, Clock::now() + std::chrono::hours(1)) == Received::Closed) {
            throw std::runtime_error("the fixture host went away while running " + argv.front());
        }
    }
}

bool process_listens(int pid, const std::string& address, std::uint16_t port) {
    const HostConnection host{connect_to_host()};
    send_text(host.socket, "{\"listening\":{\"pid\":" + std::to_string(pid) + ",\"address\":" + json_text(address) +
                               ",\"port\":" + std::to_string(port) + "}}\n");
    std::string buffer;
    const auto deadline = Clock::now() + ANSWER_LIMIT;
    while (true) {
        if (auto answer = next_message(buffer)) {
            if (answer->kind == "error") throw std::runtime_error(answer->argument);
            return answer->kind == "listening" && answer->argument == "yes";
        }
        if (receive_some(host.socket, buffer, deadline) != Received::Some) {
            throw std::runtime_error("the fixture host did not answer");
        }
    }
}

}  // namespace vistamat::test

#pragma once

// Servers trusted by the public key of their certificate: the way to use an
// FTPS server with a self-signed certificate (or one from a private
// authority) without giving up the check of who answers. Each pin ties one
// "host:port" to the SHA-256 of one public key. The pins live in a file of
// their own beside the password key, one per line, so that a person can
// read, copy or edit them:
//
//     ftp.example.org:21 3A:5F:…:C9
//
// Lines that are not pins (comments, anything hand-written) are kept as
// they stand when the program rewrites the file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vistamat {

// "host:port" as pins are keyed: the host in lower case, for names are
// case-blind. Empty when `address` names no port.
std::string pin_server(std::string_view address);

// "AB:CD:…" in upper case from 32 bytes written in hex, with or without
// colons, in either case; nothing for anything else.
std::optional<std::string> normalised_key_fingerprint(std::string_view text);

class ServerPins {
public:
    // Never fails: a line that is not a pin is simply not one.
    static ServerPins parse(std::string_view text);
    std::string text() const;

    // The key fingerprint pinned for `server` ("host:port").
    std::optional<std::string> find(std::string_view server) const;
    // Replaces the server's pin, or adds it at the end.
    void trust(const std::string& server, const std::string& key_fingerprint);
    // True when there was a pin to remove.
    bool forget(std::string_view server);
    bool empty() const;

private:
    struct Line {
        std::string text;  // as read, for a line that is not a pin
        std::string server;  // empty when not a pin
        std::string key;
    };
    std::vector<Line> lines_;
};

// The file that holds the pins.
class PinFile {
public:
    explicit PinFile(std::filesystem::path path) : path_(std::move(path)) {}
    // "pinned-servers.txt" in the user's data folder.
    static Result<PinFile> for_current_user();

    const std::filesystem::path& path() const { return path_; }

    // No pins when the file does not exist yet. Refused, saying why and
    // how to fix it where a command does, when it is a symbolic link, not
    // a regular file, not the user's, writable by other accounts, in a
    // folder that is not the user's (or root's) or that other accounts may
    // write, or larger than any list of servers.
    Result<ServerPins> load() const;
    // Read again, changed and written back whole (mode 0600, replaced
    // atomically), so that a hand edit made meanwhile is kept. Refused as
    // load refuses: nothing is written through a link or into a folder
    // others may write.
    Result<void> trust(const std::string& server, const std::string& key_fingerprint) const;
    Result<void> forget(const std::string& server) const;

private:
    Result<void> store(const ServerPins& pins) const;
    std::filesystem::path path_;
};

}  // namespace vistamat

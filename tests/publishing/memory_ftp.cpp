/*
 * Plays the server's side of an FTP session against a map of names to contents, one command at a
 * time. Each command is recorded, then offered to the fault callback, and only then acted on:
 * listings and uploads use a data connection, and the rest get their reply from one function. The
 * mutex guards the files and the recorded commands, which a test may read while a session is
 * running. It is released around the sends and the upload's reception.
 */
#include "publishing/memory_ftp.hpp"

#include <regex>
#include <utility>

namespace vistamat::test {

namespace {

std::string argument_of(const std::string& command) {
    const auto space = command.find(' ');
    return space == std::string::npos ? std::string() : command.substr(space + 1);
}

// The port travels as two decimal bytes, high then low: 50000 gives "195,80", since 195 * 256 + 80
// = 50000.
std::string pasv_reply(std::uint16_t port) {
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
           ")\r\n";
}

}  // namespace

MemoryFtp::MemoryFtp(std::map<std::string, std::string> files, Faults faults, MemoryFtpOptions options)
    : files_(std::move(files)),
      faults_(std::move(faults)),
      options_(options),
      peer_([this](FakeFtpPeer::Session& session, int connection) { play(session, connection); }) {}

// Returns a copy taken under the lock. During an upload it can show the new file still empty.
std::map<std::string, std::string> MemoryFtp::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

std::vector<std::string> MemoryFtp::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

void MemoryFtp::play(FakeFtpPeer::Session& session, int connection) {
    session.send("220 ready\r\n");
    // A rename begun on an earlier connection cannot be finished on this one.
    rename_from_.clear();
    for (std::string command = session.read_command(); !command.empty(); command = session.read_command()) {
        {
            // Held for this line only: the fault callback runs unlocked, so it may call files() or
            // commands(), and already finds this command in the list.
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
        }
        const FtpFault fault = faults_ ? faults_(connection, command) : FtpFault::None;
        if (fault == FtpFault::DropBefore) {
            session.reset_on_return();
            return;
        }
        if (fault == FtpFault::Close421) {
            session.send("421 closing\r\n");
            session.hang_up();
            return;
        }
        if (fault == FtpFault::Refuse) {
            session.send("553 refused\r\n");
            continue;
        }
        if (fault == FtpFault::Silent) {
            // Commands read here are dropped without being recorded, so commands() ends with the
            // one that met the silence.
            while (!session.read_command().empty()) {
            }
            return;
        }
        // Kept as it is only for STOR; the other branches replace it.
        std::string reply = "226 stored\r\n";
        if (command.starts_with("NLST")) {
            std::string names;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [name, content] : files_) names += name + "\r\n";
            }
            session.send("150 listing\r\n");
            session.send_data(names);
            // Closing the data connection is what marks the end of the listing, so it comes before
            // the 226 reply.
            session.close_data();
            reply = "226 listed\r\n";
        } else if (command.starts_with("STOR")) {
            if (!store(session, argument_of(command), fault)) {
                session.reset_on_return();
                return;
            }
        } else {
            reply = act(session, command, fault);
        }
        // Tested after the command has acted: the client gets no reply, though the files may have
        // changed.
        if (fault == FtpFault::DropAfter) {
            session.reset_on_return();
            return;
        }
        session.send(reply);
        if (command == "QUIT") return;
    }
}

// The lock is held throughout and is not recursive, so nothing called from here may use files() or
// commands().
std::string MemoryFtp::act(FakeFtpPeer::Session& session, const std::string& command, FtpFault fault) {
    const std::string name = argument_of(command);
    std::lock_guard lock(mutex_);
    if (command.starts_with("USER")) return "331 password\r\n";
    if (command.starts_with("PASS")) return "230 in\r\n";
    if (command.starts_with("TYPE")) return "200 binary\r\n";
    if (command.starts_with("CWD")) return "250 here\r\n";
    if (command == "NOOP") return "200 ok\r\n";
    if (command == "QUIT") return "221 bye\r\n";
    if (command.starts_with("DELE")) return files_.erase(name) > 0 ? "250 deleted\r\n" : "550 no such file\r\n";
    if (command.starts_with("RNFR")) {
        if (!files_.contains(name)) return "550 no such file\r\n";
        rename_from_ = name;
        return "350 go on\r\n";
    }
    if (command.starts_with("RNTO")) {
        // The pending name is cleared whatever the outcome, so a second RNTO without a new RNFR
        // gets 503.
        const std::string from = std::exchange(rename_from_, {});
        if (from.empty() || !files_.contains(from)) return "503 RNFR first\r\n";
        if (files_.contains(name) && !options_.renames_over_existing) return "550 file exists\r\n";
        files_[name] = files_[from];
        files_.erase(from);
        return "250 renamed\r\n";
    }
    if (command == "PASV") {
        // Port 1 on loopback: nobody listens there, the connection is refused.
        if (fault == FtpFault::RefusedDataPort) return pasv_reply(1);
        return pasv_reply(session.listen_for_data());
    }
    // EPSV ends up here as well, so a client must fall back to PASV to transfer anything.
    return "502 unknown\r\n";
}

bool MemoryFtp::store(FakeFtpPeer::Session& session, const std::string& name, FtpFault fault) {
    {
        // Like real servers, the file is there, empty, from the start of the transfer.
        std::lock_guard lock(mutex_);
        // An existing file loses its old content at this point, before any byte arrives, and
        // DropInUpload leaves it that way.
        files_[name].clear();
    }
    session.send("150 go\r\n");
    if (fault == FtpFault::DropInUpload) return false;
    std::string bytes = session.receive_data();
    session.close_data();
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
    return true;
}

// The whole name must match: "image12.jpg" gives key 12, while "image12.jpg.tmp" is skipped.
// Integer keys put 2 before 10, where the names would sort the other way.
std::map<int, std::string> history_of(const std::map<std::string, std::string>& files) {
    static const std::regex history_name(R"(image(\d+)\.jpg)");
    std::map<int, std::string> history;
    for (const auto& [name, content] : files) {
        std::smatch match;
        if (std::regex_match(name, match, history_name)) history[std::stoi(match[1])] = content;
    }
    return history;
}

}  // namespace vistamat::test

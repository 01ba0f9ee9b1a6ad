#pragma once

// A scripted peer that keeps its files in memory and answers like a
// permissive server, except for the faults a test asks for on given
// commands: the faults real servers cannot be made to show on demand.
// Directories are not kept: every name lands in one flat set of files.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_ftp_peer.hpp"

namespace vistamat::test {

enum class FtpFault {
    None,             // answered as a permissive server would
    Refuse,           // "553 refused"; the connection stays
    Close421,         // "421 closing", then the connection is dropped
    DropBefore,       // the connection is dropped before the command acts
    DropAfter,        // the command acts (an upload is received whole), then the connection drops
    DropInUpload,     // STOR: the file is created empty, then the connection drops
    RefusedDataPort,  // PASV names a port where nothing listens
    Silent,           // never answered, nor anything after it, until the client closes
};

struct MemoryFtpOptions {
    // Many servers on Windows refuse RNTO to a name that exists.
    bool renames_over_existing = true;
};

class MemoryFtp {
public:
    // Asked before each command with the index of its connection (from 0)
    // and the command line as received.
    using Faults = std::function<FtpFault(int connection, const std::string& command)>;

    explicit MemoryFtp(std::map<std::string, std::string> files, Faults faults = {}, MemoryFtpOptions options = {});
    MemoryFtp(const MemoryFtp&) = delete;
    MemoryFtp& operator=(const MemoryFtp&) = delete;

    std::uint16_t port() const { return peer_.port(); }
    std::map<std::string, std::string> files() const;
    // Every command line received, PASS included, in order.
    std::vector<std::string> commands() const;

private:
    void play(FakeFtpPeer::Session& session, int connection);
    // Acts on one command other than STOR and gives its reply.
    std::string act(FakeFtpPeer::Session& session, const std::string& command, FtpFault fault);
    // Receives an upload; false when the connection is to drop.
    bool store(FakeFtpPeer::Session& session, const std::string& name, FtpFault fault);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> commands_;
    std::string rename_from_;
    Faults faults_;
    MemoryFtpOptions options_;
    FakeFtpPeer peer_;  // last: its thread uses everything above
};

// The files named "image{n}.jpg", as n → content.
std::map<int, std::string> history_of(const std::map<std::string, std::string>& files);

}  // namespace vistamat::test

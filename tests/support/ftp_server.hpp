#pragma once

// A real FTP or explicit-FTPS server (pyftpdlib) on loopback for the FTP
// client's tests. The child-process plumbing the server fixtures share
// comes with it, as the tests expect.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/host_path.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vistamat::test {

struct FtpServerOptions {
    bool tls = false;
    std::string user = "station";
    std::string password = "s3cret";
    // Logged in at USER with 230, never asked for PASS; empty for none.
    std::string user_without_password = "sanspasse";
    // The certificate the server presents when tls is set.
    TestCa::Name certificate = TestCa::Name::Localhost;
    // "127.0.0.1" or "::1", and nothing else: a server of one family only.
    std::string listen_address = "127.0.0.1";
    // pyftpdlib's letters for the main user's rights; empty for all of
    // them. Without "f" the user cannot rename.
    std::string permissions{};
    // An idle control connection is closed after this long (421); zero
    // for pyftpdlib's own 300 s.
    std::chrono::milliseconds idle_timeout{0};
    // Each command waits this long, logged, before it runs.
    std::chrono::milliseconds command_delay{0};
};

class PyFtpServer {
public:
    // Waits until the server listens; throws std::runtime_error if it
    // does not start.
    explicit PyFtpServer(FtpServerOptions options = {});
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // An empty folder at first; both users have every right in it.
    const std::filesystem::path& root() const { return root_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    const std::string& user_without_password() const { return options_.user_without_password; }

    // Every command line received so far, on all connections, in order, as
    // sent without CRLF, except that PASS's argument reads "****". A line
    // is logged before the server acts on it, so it is there once its reply
    // has been read; one whose reply nobody waited for (QUIT) may not be.
    std::vector<std::string> commands() const;
    void clear_commands();

private:
    FtpServerOptions options_;
    TempDir work_;
    std::filesystem::path root_;
    std::filesystem::path commands_log_;
    std::optional<ChildProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace vistamat::test

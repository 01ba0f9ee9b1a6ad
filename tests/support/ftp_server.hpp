#pragma once

// A real FTP or explicit-FTPS server (pyftpdlib) on loopback for the FTP
// client's tests, and the child-process plumbing the server fixtures share.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vistamat::test {

// A process started without a shell in a process group of its own, so that
// stopping it also ends whatever it forked. Stopped by the destructor.
class ChildProcess {
public:
    struct Options {
        // NAME=VALUE pairs added to this process's environment.
        std::vector<std::string> environment{};
        // Gives the child a pipe as stdout, read with read_line().
        bool capture_stdout = false;
        // Gives the child a pipe as stdin whose write end only this object
        // holds: the child sees end-of-file once the test process is gone,
        // however it ended.
        bool stdin_lifeline = false;
        // Sends the child SIGKILL if the thread that started it ends, for a
        // server that cannot watch its stdin. Only for objects made on a
        // thread that outlives them, such as a test's body.
        bool killed_with_parent = false;
        // Where stdin, stdout and stderr go when not given above; empty
        // keeps the test's own. vsftpd prints its fatal errors on stdin.
        std::filesystem::path output_file{};
    };

    // Throws std::runtime_error if the process cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of the child's stdout without its line feed; nothing at
    // end of file or once `limit` has passed.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    void close_stdout();

    // True once the child has ended; it stays a zombie until stop(), so its
    // process id and group cannot be reused meanwhile.
    bool has_exited();
    // "exited with status N", "killed by signal N" or "still running".
    std::string describe_exit();

    // SIGTERM to the group, SIGKILL if it lingers, then reaps the child.
    void stop() noexcept;

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int lifeline_fd_ = -1;
    std::string pending_;
};

struct CommandResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (a path, or a name looked up in PATH) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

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

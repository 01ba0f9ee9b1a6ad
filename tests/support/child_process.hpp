#pragma once

// The programs the tests start: servers that run beside a test, commands
// run to their end. They are always Linux programs. A Windows test process
// (run under wine) cannot start them itself, so there tests/support/
// fixture_host.py starts them on the Linux side and this class talks to it
// over loopback; tests/support/wine-run.sh starts the host. Paths handed
// to these programs go through host_path().

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vistamat::test {

// A process started without a shell in a process group of its own, so that
// stopping it also ends whatever it forked. Stopped by the destructor.
class ChildProcess {
public:
    struct Options {
        // NAME=VALUE pairs added to this process's environment (on Windows,
        // to the fixture host's, which is the Linux side's).
        std::vector<std::string> environment{};
        // Gives the child a pipe as stdout, read with read_line().
        bool capture_stdout = false;
        // Gives the child a pipe as stdin whose write end only this object
        // holds: the child sees end-of-file once the test process is gone,
        // however it ended.
        bool stdin_lifeline = false;
        // Sends the child SIGKILL if the thread that started it ends, for a
        // server that cannot watch its stdin. Only for objects made on a
        // thread that outlives them, such as a test's body. On Windows the
        // fixture host ends the child once this process is gone instead.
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

    // The Linux process id, on Windows too.
    int pid() const { return pid_; }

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
    // Returns once it is gone, on Windows too.
    void stop() noexcept;

private:
    int pid_ = -1;
    std::string pending_;
#ifdef _WIN32
    // Takes in what the host has sent, waiting for something until
    // `deadline` at most; false when nothing came or the host has gone.
    bool receive(std::chrono::steady_clock::time_point deadline);
    // Acts on every whole message received so far.
    void take_messages();

    std::uintptr_t host_ = ~std::uintptr_t{0};  // the SOCKET to the fixture host
    std::string received_;  // from the host, not yet taken apart
    bool stdout_open_ = false;
    std::string exit_;  // how the child ended, empty while it runs
#else
    int stdout_fd_ = -1;
    int lifeline_fd_ = -1;
#endif
};

struct CommandResult {
    int exit_code = -1;  // -1 when killed by a signal
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (a path, or a name looked up in PATH) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

// True once process `pid` itself holds a socket listening on address:port
// ("127.0.0.1" or "::1" forms). Asking the kernel rather than connecting
// leaves no probe session in a server's log and cannot mistake another
// server that took the port for ours.
bool process_listens(int pid, const std::string& address, std::uint16_t port);

}  // namespace vistamat::test

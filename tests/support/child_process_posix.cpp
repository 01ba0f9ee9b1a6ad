/*
 * Starts Linux programs with fork and execve, and ends them together with whatever they forked.
 * Both the ChildProcess constructor and run_command go through spawn(), which prepares strings and
 * the program's path before the fork and leaves become_child() to set up signals and descriptors.
 * The object then owns the process id and the parent's ends of the optional pipes. has_exited()
 * and describe_exit() look at the child without reaping it; stop() reaps it and sets pid_ to -1.
 * process_listens() stands apart and matches the kernel's socket table against a process's open
 * descriptors.
 */
#include "support/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace vistamat::test {

namespace {

using Clock = std::chrono::steady_clock;

// stop() can spend this twice, first on the descendants and then on the leader, so a stubborn
// server may hold it for about ten seconds.
constexpr std::chrono::seconds STOP_LIMIT{5};

std::string describe_errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Resetting the variable makes a second call harmless: the kernel may have given the same number
// to another file by then.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve has used
// them. The null at the end is how execve finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child of a possibly multi-threaded process: only
// async-signal-safe calls until exec.
[[noreturn]] void become_child(const char* program, char* const* argv, char* const* envp, int in, int out, int err,
                               pid_t parent, bool killed_with_parent) {
    ::setpgid(0, 0);
    // The child has to ask for this itself: the setting is cleared by fork, but kept by an
    // ordinary execve.
    if (killed_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the line above took effect.
        if (::getppid() != parent) ::_exit(127);
    }
    // Dispositions and masks survive exec; the servers must die on SIGTERM
    // whatever the test process chose for itself.
    struct sigaction default_action {};
    // exec resets caught signals by itself, but ignored ones stay ignored, so they are put back by
    // hand.
    default_action.sa_handler = SIG_DFL;
    for (int signal_number : {SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGCHLD}) ::sigaction(signal_number, &default_action, nullptr);
    // A SIGTERM blocked by an inherited mask would only stay pending, and stop() would have to
    // wait for its limit and use SIGKILL.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int wanted[3] = {in, out, err};
    // A negative entry leaves the inherited descriptor in place. The copies dup2 makes do not
    // carry close-on-exec, so they survive execve while the O_CLOEXEC originals do not.
    for (int target = 0; target < 3; ++target) {
        if (wanted[target] >= 0 && ::dup2(wanted[target], target) < 0) ::_exit(127);
    }
    // Nothing of the test process (sockets, pipes of other children) may
    // leak into a server that outlives a connection.
    if (::close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    }
    ::execve(program, argv, envp);
    ::_exit(127);
}

// Looked up before fork: the PATH search of execvp is not safe in the child.
std::string find_program(const std::string& name) {
    // A name with a slash is taken as a path and not checked here; if execve then fails, the child
    // ends with status 127.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH means the current folder: "/usr/bin::/bin" also tries "./name".
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(name + " not found in PATH");
}

// Everything that allocates comes before the fork, since another thread may hold the heap's lock
// at that moment and the child would wait for it forever. The descriptors remain the caller's to
// close.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_environment, int in, int out,
            int err, bool killed_with_parent) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view current(*entry);
        // Names are compared up to the equals sign: an extra "PATH=/x" replaces "PATH=/bin" but
        // leaves "PATHS=/y" alone. Without this the child would get both entries, the old one
        // first.
        const bool replaced = std::any_of(extra_environment.begin(), extra_environment.end(), [&](const std::string& extra) {
            const auto name_end = extra.find('=');
            return current.substr(0, current.find('=')) == std::string_view(extra).substr(0, name_end);
        });
        if (!replaced) environment.emplace_back(current);
    }
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::string program = find_program(argv.front());
    auto argv_pointers = c_strings(arguments);
    auto envp_pointers = c_strings(environment);
    // Taken before the fork, because getppid() in the child may already name whichever process
    // adopted it.
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error(describe_errno("fork"));
    if (child == 0) {
        become_child(program.c_str(), argv_pointers.data(), envp_pointers.data(), in, out, err, parent,
                     killed_with_parent);
    }
    // Also from this side: a stop() right after fork must reach the group.
    ::setpgid(child, child);
    return child;
}

// Every living or zombie process below `ancestor`, as (pid, parent).
// Servers may leave their process group (vsftpd's sessions call setsid),
// not their parent.
std::vector<std::pair<pid_t, pid_t>> descendants_of(pid_t ancestor) {
    std::vector<std::pair<pid_t, pid_t>> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // "pid (command) state ppid ...": the command may hold spaces.
        const auto after_command = stat.rfind(')');
        // A process may vanish between the listing and the read; its line is then empty and it is
        // skipped here.
        if (after_command == std::string::npos) continue;
        // From "42 (my prog) S 7 1" this leaves " S 7 1", so the parent is 7. Searching from the
        // right also copes with a bracket inside the command.
        std::istringstream fields(stat.substr(after_command + 1));
        std::string state;
        long parent = 0;
        if (!(fields >> state >> parent)) continue;
        all.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
    }
    // Walks down from `ancestor`, which is not part of the result itself.
    std::vector<std::pair<pid_t, pid_t>> found;
    std::vector<pid_t> frontier = {ancestor};
    while (!frontier.empty()) {
        const pid_t current = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, parent] : all) {
            if (parent == current) {
                found.emplace_back(pid, parent);
                frontier.push_back(pid);
            }
        }
    }
    return found;
}

// Ends what `leader` forked from the leaves up, so each process is reaped
// by its own parent: an orphan would linger as a zombie until init, which
// may be slow, collects it.
void end_descendants(pid_t leader, std::chrono::steady_clock::time_point deadline) {
    auto below = descendants_of(leader);
    while (!below.empty() && Clock::now() < deadline) {
        for (const auto& [pid, parent] : below) {
            // With a session 20 under the leader and its child 30, the first round signals 30
            // alone. A zombie still counts as a child, so 20 gets its turn only after it has
            // reaped 30. A leaf that lingers is signalled again each round.
            const bool leaf = std::none_of(below.begin(), below.end(), [&](const auto& other) { return other.second == pid; });
            if (leaf) ::kill(pid, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        below = descendants_of(leader);
    }
    // Does nothing unless the deadline passed first; then the order no longer matters.
    for (const auto& [pid, parent] : below) ::kill(pid, SIGKILL);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    int output = -1;
    int stdout_pipe[2] = {-1, -1};
    int stdin_pipe[2] = {-1, -1};
    // Closes whatever these variables still hold, on failure and on success alike. An end the
    // object is to keep must be set to -1 before this runs.
    auto release = [&] {
        close_fd(output);
        close_fd(stdout_pipe[0]);
        close_fd(stdout_pipe[1]);
        close_fd(stdin_pipe[0]);
        close_fd(stdin_pipe[1]);
    };
    if (!options.output_file.empty()) {
        // Opened for reading and writing because the same descriptor may serve as stdin, stdout
        // and stderr. O_APPEND keeps several writers from overwriting each other.
        output = ::open(options.output_file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output < 0) throw std::runtime_error(describe_errno("open output file"));
    }
    // O_CLOEXEC is set as the pipe is made, so a program another thread starts meanwhile does not
    // keep the write end and hold back the end of file.
    if (options.capture_stdout && ::pipe2(stdout_pipe, O_CLOEXEC) != 0) {
        release();
        throw std::runtime_error(describe_errno("pipe"));
    }
    if (options.stdin_lifeline && ::pipe2(stdin_pipe, O_CLOEXEC) != 0) {
        release();
        throw std::runtime_error(describe_errno("pipe"));
    }
    // With neither a pipe nor a file this stays -1, which keeps the test's own descriptor. stderr
    // has no pipe of its own.
    const int in = options.stdin_lifeline ? stdin_pipe[0] : output;
    const int out = options.capture_stdout ? stdout_pipe[1] : output;
    try {
        pid_ = spawn(argv, options.environment, in, out, output, options.killed_with_parent);
    } catch (...) {
        release();
        throw;
    }
    // The object keeps one end of each pipe, and release() closes the child's. If this process
    // kept the write end of stdout open, read_line() would never see the end of file.
    stdout_fd_ = stdout_pipe[0];
    stdout_pipe[0] = -1;
    lifeline_fd_ = stdin_pipe[1];
    stdin_pipe[1] = -1;
    release();
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Buffered lines come first, so they are returned even with a limit of zero or after
        // close_stdout(). From "a\nb" this returns "a" and keeps "b"; text without a line feed is
        // not returned at end of file.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (stdout_fd_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watched{stdout_fd_, POLLIN, 0};
        // poll also reports a hang-up, after which read returns 0 and ends the wait.
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[512];
        const ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// A child that goes on writing gets SIGPIPE, whose default action become_child() restored.
void ChildProcess::close_stdout() { close_fd(stdout_fd_); }

bool ChildProcess::has_exited() {
    if (pid_ < 0) return true;
    // Zeroed first: with WNOHANG the call also succeeds while the child runs, and si_pid then
    // stays 0. WNOWAIT leaves the child to be reaped by stop().
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
}

std::string ChildProcess::describe_exit() {
    if (pid_ < 0) return "stopped";
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
        return "still running";
    }
    if (info.si_code == CLD_EXITED) return "exited with status " + std::to_string(info.si_status);
    // A child that dumped core comes here too; si_status holds the signal in both cases.
    return "killed by signal " + std::to_string(info.si_status);
}

void ChildProcess::stop() noexcept {
    // Closing the lifeline gives the child end of file on stdin before any signal.
    close_fd(stdout_fd_);
    close_fd(lifeline_fd_);
    // This check must stay ahead of the signals: kill() with -1 addresses every process the user
    // may signal. It also makes a second stop(), such as the destructor's, harmless.
    if (pid_ < 0) return;
    if (!has_exited()) {
        // Sessions first, while the server is there to reap them.
        end_descendants(pid_, Clock::now() + STOP_LIMIT);
        // The negative id addresses the whole group; the leader alone is the fallback when that
        // fails.
        if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
        const auto leader_deadline = Clock::now() + STOP_LIMIT;
        while (!has_exited() && Clock::now() < leader_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The leader is a zombie or still running, so the group id is still
    // ours: safe to end every straggler the server forked.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

CommandResult run_command(const std::vector<std::string>& argv) {
    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) throw std::runtime_error(describe_errno("pipe"));
    // A command that reads its input sees end of file at once instead of waiting on the terminal.
    int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t child = -1;
    try {
        child = spawn(argv, {}, null_input, output_pipe[1], output_pipe[1], false);
    } catch (...) {
        ::close(output_pipe[0]);
        ::close(output_pipe[1]);
        close_fd(null_input);
        throw;
    }
    ::close(output_pipe[1]);
    close_fd(null_input);
    CommandResult result;
    char buffer[4096];
    // The output is drained before waitpid, since a command that fills the pipe would block and
    // never end. The loop lasts until every holder of the write end has closed it, including
    // processes the command left behind.
    while (true) {
        const ssize_t n = ::read(output_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // 127 may also come from become_child(), when execve failed.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
bool process_listens(int pid, const std::string& address, std::uint16_t port) {
    // The local address column of /proc/net/tcp or tcp6: the raw address
    // words in hexadecimal, each as the machine stores it, then the port.
    const bool ipv6 = address.find(':') != std::string::npos;
    unsigned char bytes[16] = {};
    if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), bytes) != 1) return false;
    std::string local;
    char word[9];
    for (std::size_t at = 0; at < (ipv6 ? 16u : 4u); at += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes + at, 4);
        std::snprintf(word, sizeof word, "%08X", static_cast<unsigned>(value));
        local += word;
    }
    char port_text[8];
    std::snprintf(port_text, sizeof port_text, ":%04X", static_cast<unsigned>(port));
    local += port_text;

    std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::set<std::string> inodes;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (local_address == local && state == "0A") inodes.insert("socket:[" + inode + "]");
    }
    if (inodes.empty()) return false;
    std::error_code error;
    // Each socket descriptor is a link that reads "socket:[INODE]", which ties the table's entry
    // to this process. If the folder cannot be opened, the loop is empty and the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code ignored;
        // A descriptor closed since the listing gives an empty path, which matches nothing.
        const auto target = std::filesystem::read_symlink(entry.path(), ignored);
        if (inodes.count(target.string()) != 0) return true;
    }
    return false;
}

}  // namespace vistamat::test

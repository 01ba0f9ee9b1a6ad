/*
 * Runs setup and work in a forked child and carries the resulting text back through a pipe, while
 * the exit status tells the parent which of them ended the run. On Windows run_forked calls
 * neither and reports failure.
 */
#include "support/forked.hpp"

#ifdef _WIN32

namespace vistamat::test {

Forked run_forked(const std::function<std::string()>&, const std::function<std::string()>&) {
    return Forked{Forked::Ending::Failed, std::string(NO_FORK)};
}

}  // namespace vistamat::test

#else

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vistamat::test {

namespace {

constexpr int SETUP_FAILED = 4;

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

Forked run_forked(const std::function<std::string()>& setup, const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return Forked{Forked::Ending::Failed, "pipe failed"};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return Forked{Forked::Ending::Failed, "fork failed"};
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (const std::string failed = setup(); !failed.empty()) {
            write_all(pipe_fds[1], failed);
            ::_exit(SETUP_FAILED);
        }
        write_all(pipe_fds[1], work());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // The parent has just closed its write end; while it stayed open, the read loop would never
    // see the end of the answer.
    Forked forked;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) forked.answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // Waiting comes after reading: a child whose answer overfills the pipe blocks until someone
    // reads it.
    while (::waitpid(child, &forked.status, 0) < 0 && errno == EINTR) {
    }
    // Any other exit code, or death by a signal, leaves the ending at its default, Failed.
    if (WIFEXITED(forked.status) && WEXITSTATUS(forked.status) == 0) {
        forked.ending = Forked::Ending::Done;
    } else if (WIFEXITED(forked.status) && WEXITSTATUS(forked.status) == SETUP_FAILED) {
        forked.ending = Forked::Ending::SetupFailed;
    }
    return forked;
}

}  // namespace vistamat::test

#endif

#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vistamat::test {

namespace {

constexpr uid_t NOBODY = 65534;

bool is_root() { return ::geteuid() == 0; }

}  // namespace

void give_to_unprivileged_user(const std::filesystem::path& path) {
    if (is_root()) {
        ASSERT_EQ(::chown(path.c_str(), NOBODY, NOBODY), 0) << path;
    }
}

std::string run_unprivileged(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (is_root() && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
            ::_exit(2);
        }
        const std::string answer = work();
        std::size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = ::write(pipe_fds[1], answer.data() + done, answer.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "unprivileged child failed, status " << status;
    return answer;
}

}  // namespace vistamat::test

/*
 * Moves permission tests off root. When the suite runs as root, files are handed to user 65534 and
 * the work runs in a forked child that becomes that same user; otherwise both steps leave the user
 * as it is. The Windows half cannot fork, so it only reports a test failure.
 */
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/forked.hpp"

#ifdef _WIN32

namespace vistamat::test {

void give_to_unprivileged_user(const std::filesystem::path&) {}

std::string run_unprivileged(const std::function<std::string()>&) {
    ADD_FAILURE() << "run_unprivileged " << NO_FORK;
    return {};
}

}  // namespace vistamat::test

#else

#include <grp.h>
#include <unistd.h>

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
    const auto drop_privileges = []() -> std::string {
        // The order matters: setgroups and setgid need root, so setuid, which gives root up for
        // good, comes last. The first call that fails ends the chain.
        if (is_root() && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
            return "cannot become user " + std::to_string(NOBODY);
        }
        return {};
    };
    const Forked forked = run_forked(drop_privileges, work);
    EXPECT_EQ(forked.ending, Forked::Ending::Done)
        << "unprivileged child failed, status " << forked.status << ": " << forked.answer;
    return forked.answer;
}

}  // namespace vistamat::test

#endif

#pragma once

// Runs work in a forked child, for tests that must change something only a
// whole process can have (its user, its view of the file system) without
// changing the test's own process.

#include <functional>
#include <string>
#include <string_view>

namespace vistamat::test {

// Windows has no fork(): there run_forked, and run_unprivileged and
// run_with_resolver_files, which are built on it, cannot do their work. A
// test that needs them skips itself:
//   if (!test::CAN_FORK) GTEST_SKIP() << test::NO_FORK;
#ifdef _WIN32
inline constexpr bool CAN_FORK = false;
#else
inline constexpr bool CAN_FORK = true;
#endif
inline constexpr std::string_view NO_FORK = "needs fork(), which Windows does not have";

struct Forked {
    enum class Ending { Done, SetupFailed, Failed };
    Ending ending = Ending::Failed;
    // What `work` returned, or why `setup` failed.
    std::string answer;
    int status = 0;  // as waitpid gave it
};

// In the child: `setup` first, which returns an empty text or why it
// failed, then `work`, whose text comes back to the parent. Where
// CAN_FORK is false, fails at once with NO_FORK as the answer.
Forked run_forked(const std::function<std::string()>& setup, const std::function<std::string()>& work);

}  // namespace vistamat::test

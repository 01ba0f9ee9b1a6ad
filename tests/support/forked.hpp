#pragma once

// Runs work in a forked child, for tests that must change something only a
// whole process can have (its user, its view of the file system) without
// changing the test's own process.

#include <functional>
#include <string>

namespace vistamat::test {

struct Forked {
    enum class Ending { Done, SetupFailed, Failed };
    Ending ending = Ending::Failed;
    // What `work` returned, or why `setup` failed.
    std::string answer;
    int status = 0;  // as waitpid gave it
};

// In the child: `setup` first, which returns an empty text or why it
// failed, then `work`, whose text comes back to the parent.
Forked run_forked(const std::function<std::string()>& setup, const std::function<std::string()>& work);

}  // namespace vistamat::test

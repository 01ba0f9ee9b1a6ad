#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vistamat::test {

// Runs `work` in a child process as an ordinary user and gives back what it
// returned. Permission tests need this when the suite runs as root, which
// may write anything. Without root the child simply keeps the current user.
std::string run_unprivileged(const std::function<std::string()>& work);

// Hands `path` to the user that run_unprivileged runs as.
void give_to_unprivileged_user(const std::filesystem::path& path);

}  // namespace vistamat::test

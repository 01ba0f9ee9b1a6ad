#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "support/forked.hpp"

namespace vistamat::test {

// Runs `work` in a child process as an ordinary user and gives back what it
// returned. Permission tests need this when the suite runs as root, which
// may write anything. Without root the child simply keeps the current user.
// POSIX only: where CAN_FORK (support/forked.hpp) is false it fails the
// test, which should have skipped itself.
std::string run_unprivileged(const std::function<std::string()>& work);

// Hands `path` to the user that run_unprivileged runs as; nothing to do
// without root, nor on Windows.
void give_to_unprivileged_user(const std::filesystem::path& path);

}  // namespace vistamat::test

#pragma once

// The servers and commands the tests start always run on Linux. A Windows
// test process runs under wine, which shows the Linux file system as drive
// Z:, so a path crosses between the two sides in one of two forms:
//   host_path   the Linux form, for whatever the Linux side reads: a
//               server's arguments, its configuration, a command line;
//   local_path  the form this process opens itself, from a Linux path such
//               as the build folders the build gives as defines.
// On Linux both sides are the same and neither changes anything.

#include <filesystem>
#include <string>
#include <string_view>

namespace vistamat::test {

// "/tmp/x/y" for "Z:\tmp\x\y" under wine; the path as it is on Linux.
// Throws std::runtime_error for a path the Linux side cannot see.
std::string host_path(const std::filesystem::path& path);

// "Z:\tmp\x\y" for "/tmp/x/y" under wine; the path as it is on Linux.
std::filesystem::path local_path(std::string_view linux_path);

}  // namespace vistamat::test

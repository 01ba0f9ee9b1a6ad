#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace vistamat::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it at the end of the test. On Windows, under wine, it is in the Linux
// side's /tmp, which the servers the test starts there can use too.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Makes `dir` the current directory until the end of the scope.
class CurrentDir {
public:
    explicit CurrentDir(const std::filesystem::path& dir);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    std::filesystem::path previous_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// For pictures: compares without printing megabytes of bytes on failure.
::testing::AssertionResult file_holds(const std::filesystem::path& path, std::string_view expected);

}  // namespace vistamat::test

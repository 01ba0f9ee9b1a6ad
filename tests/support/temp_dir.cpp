/*
 * Gives a test its files: a new folder deleted at the end of its scope, a change of current
 * directory undone the same way, and helpers that handle whole files. The constructors throw on
 * failure, while the destructors drop errors, as an exception leaving them would end the process.
 * A CurrentDir inside a TempDir belongs after it in the scope, so that it is destroyed first and
 * leaves the folder before the removal. The file helpers report through GoogleTest instead of
 * throwing.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/host_path.hpp"
#include "util/path_text.hpp"

namespace vistamat::test {

#ifdef _WIN32

TempDir::TempDir() {
    // In the Linux side's /tmp, not in the wine prefix's own temporary
    // folder: the servers and commands the test starts there see it too.
    const std::filesystem::path base = local_path("/tmp");
    std::random_device entropy;
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "vistamat-test-";
        // Six characters out of 36 give about 2.2 billion names, so a second attempt is rare.
        for (int i = 0; i < 6; ++i) name += letters[entropy() % letters.size()];
        const std::filesystem::path candidate = base / utf8_path(name);
        std::error_code error;
        // False without an error when the name is taken: try another.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
        // A real error, such as a missing base folder, would meet every other name as well, so it
        // ends the loop at once.
        if (error) throw std::runtime_error("cannot make a folder in " + path_text(base) + ": " + error.message());
    }
    throw std::runtime_error("no free folder name in " + path_text(base));
}

#else

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vistamat-test-XXXXXX").string();
    // mkdtemp creates the folder, open to its owner only, and writes the chosen name over the six
    // X's, so `pattern` must be writable and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests take write permission away; give it back so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Deleting an entry takes write permission on its folder, not on the entry, so files are
        // left alone. Links are skipped because the change would follow them to a target that may
        // lie outside.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The loop visits only what is below the folder, so the folder itself needs its own call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

// The old directory is read before the body changes it. If the change throws, no destructor runs
// and none is needed.
CurrentDir::CurrentDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

CurrentDir::~CurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // EXPECT lets the function go on: an unreadable file marks the test as failed and gives an
    // empty string.
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // ASSERT returns from this function only, which therefore has to be void; the caller carries
    // on.
    ASSERT_TRUE(out) << "cannot write " << path;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

::testing::AssertionResult file_holds(const std::filesystem::path& path, std::string_view expected) {
    if (!std::filesystem::exists(path)) return ::testing::AssertionFailure() << path << " does not exist";
    const std::string content = read_file(path);
    if (content == expected) return ::testing::AssertionSuccess();
    // Short contents are printed whole, with unprintable bytes escaped; for longer ones the sizes
    // and the first difference must do.
    if (content.size() <= 64 && expected.size() <= 64) {
        return ::testing::AssertionFailure() << path << " holds " << ::testing::PrintToString(content)
                                             << ", expected " << ::testing::PrintToString(std::string(expected));
    }
    // Given both ends, mismatch stops at the shorter content: 70 bytes that agree with the start
    // of 100 expected ones report a difference at byte 70.
    const auto mismatch = std::mismatch(content.begin(), content.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << path << " holds " << content.size() << " bytes, expected "
                                         << expected.size() << ", first difference at byte "
                                         << (mismatch.first - content.begin());
}

}  // namespace vistamat::test

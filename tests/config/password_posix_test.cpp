// The key-file protection POSIX uses: a key of the user's own, made private
// on first use, found through the account database.

#include "config/password.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class PasswordKeyFile : public ::testing::Test {
protected:
    std::string protect(std::string_view plain) const {
        auto stored = vault_.protect(plain);
        EXPECT_TRUE(stored) << stored.error();
        return stored ? stored.value() : std::string();
    }

    TempDir dir_;
    PasswordVault vault_{dir_ / "share" / "vistamat" / "password.key"};
};

TEST_F(PasswordKeyFile, KeyIsCreatedOnFirstUseReadableByTheOwnerOnly) {
    EXPECT_EQ(protect(""), "") << "an empty password needs no key";
    EXPECT_FALSE(std::filesystem::exists(vault_.key_file()));

    const std::string stored = protect("pw");
    EXPECT_EQ(std::filesystem::file_size(vault_.key_file()), 32u);
    EXPECT_EQ(mode_of(vault_.key_file()), 0600u);
    EXPECT_EQ(mode_of(vault_.key_file().parent_path()), 0700u);

    const PasswordVault same_key(vault_.key_file());
    EXPECT_EQ(same_key.reveal(stored), "pw") << "the key is kept, not redrawn";
}

TEST_F(PasswordKeyFile, AnotherMachinesKeyOpensNothingAndIsNeverCreatedByReading) {
    const std::string stored = protect("motdepasse");

    const PasswordVault other_machine(dir_ / "other" / "password.key");
    EXPECT_EQ(other_machine.reveal(stored), "");
    EXPECT_FALSE(std::filesystem::exists(other_machine.key_file())) << "reading never creates a key";
}

// HOME may be borrowed (sudo keeps it by default); XDG_DATA_HOME is the
// convention's own say, which a demo or a test uses to keep its key apart.
TEST(PasswordVaultForCurrentUser, KeyLivesUnderXdgDataHomeOrTheAccountsHome) {
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const std::filesystem::path home_key = std::filesystem::path(account->pw_dir) / ".local/share/vistamat/password.key";
    const struct {
        const char* data_home;  // nullptr: unset
        std::filesystem::path expected;
    } cases[] = {
        {nullptr, home_key},
        {"", home_key},
        {"relative/data", home_key},  // the convention says to ignore it
        {"/srv/demo/data", "/srv/demo/data/vistamat/password.key"},
    };
    ::setenv("HOME", "/nonexistent", 1);
    for (const auto& c : cases) {
        if (c.data_home == nullptr) {
            ::unsetenv("XDG_DATA_HOME");
        } else {
            ::setenv("XDG_DATA_HOME", c.data_home, 1);
        }
        const auto vault = PasswordVault::for_current_user();
        ASSERT_TRUE(vault) << vault.error();
        EXPECT_EQ(vault.value().key_file(), c.expected) << (c.data_home ? c.data_home : "(unset)");
    }
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vistamat

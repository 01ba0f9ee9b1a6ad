#include "config/password.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

class Password : public ::testing::Test {
protected:
    std::string protect(std::string_view plain) const {
        auto stored = vault_.protect(plain);
        EXPECT_TRUE(stored) << stored.error();
        return stored ? stored.value() : std::string();
    }

    TempDir dir_;
    PasswordVault vault_{dir_ / "share" / "vistamat" / "password.key"};
};

TEST_F(Password, ProtectedFormIsMarkedHidesThePasswordAndTurnsBack) {
    for (const std::string& plain : std::vector<std::string>{"a", "motdepasse", "pàss wörd 📡 ", std::string(500, 'x'), std::string("a\0b", 3)}) {
        const std::string stored = protect(plain);
        ASSERT_EQ(stored.rfind(PROTECTED_PASSWORD_MARK, 0), 0u) << stored;
        if (plain.size() >= 8) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(vault_.reveal(stored), plain);
        EXPECT_NE(protect(plain), stored) << "a fresh nonce each time";
    }
}

TEST_F(Password, KeyIsCreatedOnFirstUseReadableByTheOwnerOnly) {
    EXPECT_EQ(protect(""), "") << "an empty password needs no key";
    EXPECT_FALSE(std::filesystem::exists(vault_.key_file()));

    const std::string stored = protect("pw");
    EXPECT_EQ(std::filesystem::file_size(vault_.key_file()), 32u);
    EXPECT_EQ(mode_of(vault_.key_file()), 0600u);
    EXPECT_EQ(mode_of(vault_.key_file().parent_path()), 0700u);

    const PasswordVault same_key(vault_.key_file());
    EXPECT_EQ(same_key.reveal(stored), "pw") << "the key is kept, not redrawn";
}

TEST_F(Password, ValuesThatCannotBeTurnedBackGiveTheEmptyPassword) {
    const std::string stored = protect("motdepasse");
    const std::string mark(PROTECTED_PASSWORD_MARK);
    std::string flipped = stored;
    flipped[mark.size() + 20] = flipped[mark.size() + 20] == 'A' ? 'B' : 'A';

    const std::pair<const char*, std::string> cases[] = {
        {"a bit changed", flipped},
        {"cut short", stored.substr(0, stored.size() - 4)},
        {"not Base64", mark + "@@@@"},
        {"too short for a nonce and tag", mark + "AAAA"},
        {"mark alone", mark},
        {"padding only", mark + "===="},
    };
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(vault_.reveal(value), "") << name;
    }

    const PasswordVault other_machine(dir_ / "other" / "password.key");
    EXPECT_EQ(other_machine.reveal(stored), "");
    EXPECT_FALSE(std::filesystem::exists(other_machine.key_file())) << "reading never creates a key";
}

TEST_F(Password, UnmarkedValueIsThePlainPassword) {
    for (const char* plain : {"", "motdepasse", "vistamat:v2:abc", "VISTAMAT:V1:abc"}) {
        EXPECT_EQ(vault_.reveal(plain), plain);
    }
}

TEST(PasswordVaultForCurrentUser, KeyLivesUnderTheAccountsHomeWhateverTheEnvironmentSays) {
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const std::filesystem::path expected = std::filesystem::path(account->pw_dir) / ".local/share/vistamat/password.key";

    ::setenv("HOME", "/nonexistent", 1);
    ::setenv("XDG_DATA_HOME", "/nonexistent", 1);
    const auto vault = PasswordVault::for_current_user();
    ASSERT_TRUE(vault) << vault.error();
    EXPECT_EQ(vault.value().key_file(), expected);
}

}  // namespace
}  // namespace vistamat

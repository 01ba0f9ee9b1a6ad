/*
 * Puts a vault with a throwaway key file through protect, then reveal or open, to pin down what
 * the stored text of a password may look like. Reveal never reports trouble: a value it can't open
 * gives the empty password, while open says why. A value without a known mark is taken as the
 * plain password itself.
 */
#include "config/password.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::TempDir;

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
    // The last value holds a NUL and needs the explicit length 3: built from the bare literal it
    // would end after "a".
    for (const std::string& plain : std::vector<std::string>{"a", "motdepasse", "pàss wörd 📡 ", std::string(500, 'x'), std::string("a\0b", 3)}) {
        const std::string stored = protect(plain);
        ASSERT_EQ(stored.rfind(PROTECTED_PASSWORD_MARK, 0), 0u) << stored;
        // A short password such as "a" may turn up in the encoded text by chance, so only longer
        // ones are searched for.
        if (plain.size() >= 8) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(vault_.reveal(stored), plain);
        EXPECT_NE(protect(plain), stored) << "a fresh nonce each time";
    }
}

TEST_F(Password, ValuesThatCannotBeTurnedBackGiveTheEmptyPassword) {
    const std::string stored = protect("motdepasse");
    const std::string mark(PROTECTED_PASSWORD_MARK);
    std::string flipped = stored;
    // Puts a different letter there whatever it was, and one that is still valid Base64, so
    // decoding alone can't catch the change.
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
}

TEST_F(Password, UnmarkedValueIsThePlainPassword) {
    // The last two merely resemble a mark, by another version number or by capitals, and must come
    // back unchanged.
    for (const char* plain : {"", "motdepasse", "vistamat:v2:abc", "VISTAMAT:V1:abc"}) {
        EXPECT_EQ(vault_.reveal(plain), plain);
    }
}

// A station folder taken from Linux to Windows or back brings passwords
// the other system protected: they are protected values all the same,
// never plain passwords, and say where they come from.
TEST_F(Password, AValueProtectedOnTheOtherSystemIsShutAndSaysWhere) {
    const bool linux_here = PROTECTED_PASSWORD_MARK == KEY_FILE_PASSWORD_MARK;
    const std::string other(linux_here ? DPAPI_PASSWORD_MARK : KEY_FILE_PASSWORD_MARK);
    const char* named = linux_here ? "Windows" : "Linux";
    ASSERT_NE(PROTECTED_PASSWORD_MARK, other);

    // Valid Base64, invalid Base64 and nothing at all after the mark: the mark alone must decide,
    // before the rest is looked at.
    for (const std::string& value : {other + "AQAAANCMnd8BFdERjHoAwE/Cl+s=", other + "@@@@", other}) {
        const auto opened = vault_.open(value);
        ASSERT_FALSE(opened.ok()) << value;
        EXPECT_NE(opened.error().find("mot de passe protégé"), std::string::npos) << opened.error();
        EXPECT_NE(opened.error().find(named), std::string::npos) << opened.error();
        EXPECT_EQ(vault_.reveal(value), "") << value;
    }
    EXPECT_FALSE(std::filesystem::exists(vault_.key_file())) << "reading never creates a key";
}

}  // namespace
}  // namespace vistamat

/*
 * Checks how a configuration text becomes a yes or no, and what a fresh Config holds. The values
 * stay text in the records, so config_flag alone decides what counts as true: the word itself, in
 * upper or lower case, with white space around it ignored.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/config_printer.hpp"

namespace vistamat {
namespace {

TEST(ConfigFlag, TrueOnlyForTrueInAnyCaseTrimmedOfUnicodeSpace) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true},
        {"True", true},
        {"TRUE", true},
        {"tRuE", true},
        {"  true", true},
        {"true\t", true},
        {"\n true \r\n", true},
        {"\xC2\xA0true\xE3\x80\x80", true},  // no-break and ideographic spaces
        {"", false},
        {"   ", false},
        {"1", false},
        {"yes", false},
        {"oui", false},
        {"vrai", false},
        {"t", false},
        {"truee", false},
        {"true.", false},
        {"tr ue", false},
        {"false", false},
        {"\xE2\x80\x8Btrue", false},  // zero-width space is not white space
        {"TRU\xC3\x89", false},        // non-ASCII letters are not folded
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(config_flag(text), expected) << '"' << text << '"';
    }
}

// Slots count from 1, so the loop runs up to and including PROFILE_COUNT.
TEST(ConfigModel, EmptyConfigHasInactiveInsecureProfilesAndOnlyEmptyTexts) {
    const Config config;
    for (int slot = 1; slot <= PROFILE_COUNT; ++slot) {
        const FtpProfile& profile = config.profile(Slot(slot));
        EXPECT_EQ(profile, FtpProfile{}) << slot;
        EXPECT_FALSE(config_flag(profile.FtpActif));
        EXPECT_FALSE(config_flag(profile.FtpSecure));
    }
    EXPECT_EQ(config.General, GeneralConfig{});
}

// A write through profile(Slot(4)) must show in FTP4, so profile() has to hand out the record
// itself and not a copy of it.
TEST(ConfigModel, ProfileSlotsAreTheFourRecordsInOrderAndCopiesAreIndependent) {
    Config config;
    config.profile(Slot(1)).FtpNom = "un";
    config.profile(Slot(4)).FtpNom = "quatre";
    EXPECT_EQ(config.FTP1.FtpNom, "un");
    EXPECT_EQ(config.FTP4.FtpNom, "quatre");

    // Taken before FtpAdress is set, so it must still hold the empty text afterwards.
    FtpProfile copy = config.FTP1;
    config.FTP1.FtpAdress = "ftp.example.org";
    EXPECT_EQ(copy.FtpAdress, "");
}

}  // namespace
}  // namespace vistamat

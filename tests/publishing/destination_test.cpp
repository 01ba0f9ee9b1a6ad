// Where a profile publishes, as a value two profiles are compared on: the
// same server folder written in different ways must compare equal, or two
// streams would shift one history at the same time.

#include "publishing/destination.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vistamat {
namespace {

// Checks how a profile's host and folder become one comparable text, and which slots are reported
// as sharing it. This helper fills in just the fields those questions depend on. The first test
// feeds destination_of many spellings and expects either the normal form or no value; the second
// gives shared_destinations a full set of profiles and flattens its answer with numbers, so that a
// row of plain integers can be compared.
FtpProfile profile(std::string active, std::string host, std::string folder) {
    FtpProfile made;
    made.FtpActif = std::move(active);
    made.FtpAdress = std::move(host);
    made.FtpDossier = std::move(folder);
    return made;
}

TEST(Destination, OneFolderOfOneServerHasOneDestinationHoweverItIsWritten) {
    struct Case {
        const char* host;
        const char* folder;
        const char* destination;  // nullptr: none
    };
    // The host goes to lower case, the port defaults to 21 and loses leading zeros, and the folder
    // is resolved from the root. In /a/./b/../sstv the dot is dropped and the two dots take b
    // away, leaving a/sstv; two dots at the root stay at the root.
    const Case cases[] = {
        {"FTP.Example.ORG", "sstv", "ftp.example.org:21/sstv"},
        {"ftp.example.org:21", "/sstv/", "ftp.example.org:21/sstv"},
        {"ftp.example.org:0021", "/a/../sstv", "ftp.example.org:21/sstv"},
        {"ftp.example.org", "./sstv//", "ftp.example.org:21/sstv"},
        {"ftp.example.org", "/a/./b/../sstv", "ftp.example.org:21/a/sstv"},
        {"ftp.example.org", "", "ftp.example.org:21/"},
        {"ftp.example.org", "/", "ftp.example.org:21/"},
        {"ftp.example.org", "/../..", "ftp.example.org:21/"},
        {"ftp.example.org:2121", "sstv", "ftp.example.org:2121/sstv"},
        {"[2001:DB8::1]", "sstv", "2001:db8::1:21/sstv"},
        {"", "sstv", nullptr},
        {"ftp.example.org:", "sstv", nullptr},
        {"ftp.example.org:99999", "sstv", nullptr},
        {"2001:db8::1", "sstv", nullptr},
        {"[2001:db8::1", "sstv", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " « " + c.folder + " »");
        const auto destination = destination_of(profile("true", c.host, c.folder));
        // The rows without a destination have an empty host, a colon with no port after it, a port
        // above 65535, an IPv6 address without brackets, whose colons could be mistaken for the
        // port's, or a bracket left open.
        if (c.destination == nullptr) {
            // The message is evaluated when the expectation fails, which is when there is a value
            // to read.
            EXPECT_FALSE(destination.has_value()) << destination->text();
        } else {
            ASSERT_TRUE(destination.has_value());
            EXPECT_EQ(destination->text(), c.destination);
        }
    }
}

// The slots' numbers, 0 for none, after a 0 that keeps the table's columns
// in slot order from 1.
std::array<int, PROFILE_COUNT + 1> numbers(const std::array<std::optional<Slot>, PROFILE_COUNT>& shared) {
    std::array<int, PROFILE_COUNT + 1> result{};
    // A slot's index is one less than its column: if the entry at index 2 holds slot 1, result[3]
    // becomes 1.
    for (const Slot slot : ALL_SLOTS) result[slot.index() + 1] = shared[slot.index()] ? shared[slot.index()]->number() : 0;
    return result;
}

TEST(Destination, EachActiveSlotNamesTheFirstOtherActiveSlotPublishingToTheSameFolder) {
    using Shared = std::array<int, PROFILE_COUNT + 1>;
    struct Case {
        const char* name;
        std::array<FtpProfile, PROFILE_COUNT> profiles;
        Shared shared;
    };
    const FtpProfile none;
    // With slots 1, 2 and 4 on one folder the row is 0, 2, 1, 0, 1: slot 1 passes over itself and
    // names 2, while 2 and 4 both name 1. The last case matters because two empty optionals
    // compare equal, yet two profiles without a destination must not count as sharing one.
    const Case cases[] = {
        {"two spellings of one folder",
         {profile("true", "ftp.example.org", "sstv"), none, profile("TRUE", "FTP.example.org:21", "/sstv/"), none},
         {0, 3, 0, 1, 0}},
        {"the root, written empty or as a slash",
         {profile("true", "ftp.example.org", ""), profile("true", "ftp.example.org", "/"), none, none},
         {0, 2, 1, 0, 0}},
        {"three on one folder: the first other one",
         {profile("true", "h", "sstv"), profile("true", "h", "sstv"), profile("true", "h", "autre"),
          profile("true", "h", "/sstv")},
         {0, 2, 1, 0, 1}},
        {"one of them inactive",
         {profile("true", "ftp.example.org", "sstv"), profile("false", "ftp.example.org", "sstv"), none, none},
         {0, 0, 0, 0, 0}},
        {"both inactive",
         {profile("", "h", "sstv"), profile("non", "h", "sstv"), none, none},
         {0, 0, 0, 0, 0}},
        {"another folder",
         {profile("true", "h", "sstv"), profile("true", "h", "sstv/ancien"), none, none},
         {0, 0, 0, 0, 0}},
        {"another port",
         {profile("true", "h", "sstv"), profile("true", "h:2121", "sstv"), none, none},
         {0, 0, 0, 0, 0}},
        {"the same host field that names no server",
         {profile("true", "h:", "sstv"), profile("true", "h:", "sstv"), profile("true", "", "sstv"),
          profile("true", "", "sstv")},
         {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbers(shared_destinations(c.profiles)), c.shared);
    }
}

}  // namespace
}  // namespace vistamat

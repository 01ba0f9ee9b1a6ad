/*
 * Checks pins from the inside out: the spelling of a fingerprint and of a server, then the text
 * that holds many pins, then the file that keeps this text on disk. Servers and keys are brought
 * to one form on the way in, so lookups don't depend on how they were typed. PinFile loads,
 * changes and replaces the whole text for a change, which is why lines written by hand have to
 * survive parsing and writing back.
 */
#include "config/server_pins.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "util/folder.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::TempDir;

const std::string KEY_A = "3A:5F:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67:89:AB:CD:EF:10:32:54:76:98:BA";
const std::string KEY_B = "B0:B1:B2:B3:B4:B5:B6:B7:B8:B9:BA:BB:BC:BD:BE:BF:C0:C1:C2:C3:C4:C5:C6:C7:C8:C9:CA:CB:CC:CD:CE:CF";

TEST(KeyFingerprint, ReadInTheFormsToolsPrintAndNothingElse) {
    // The 64 digits of KEY_A, in lower case and without colons.
    const std::string no_colons = "3a5f00112233445566778899aabbccddeeff0123456789abcdef1032547698ba";
    // No key means that the text must be refused.
    struct Case {
        std::string text;
        std::optional<std::string> key;
    };
    // The refused forms are near misses. Dropping the first 3 of 95 characters leaves 31 pairs.
    // "3A5F:" keeps the 64 digits but lacks one colon, so counting digits isn't enough; a colon in
    // place of the first digit keeps the length at 95, so counting characters isn't either.
    const Case cases[] = {
        {KEY_A, KEY_A},
        {no_colons, KEY_A},
        {"3a:5f:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:01:23:45:67:89:ab:cd:ef:10:32:54:76:98:ba", KEY_A},
        {KEY_A.substr(3), std::nullopt},             // 31 bytes
        {KEY_A + ":00", std::nullopt},               // 33 bytes
        {no_colons.substr(0, 63) + "g", std::nullopt},
        {"3A5F:" + KEY_A.substr(6), std::nullopt},    // colons out of place
        {":" + KEY_A.substr(1), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalised_key_fingerprint(c.text), c.key) << c.text;
}

TEST(PinServer, HostInLowerCaseAndAPortRequired) {
    // Only the host changes, to lower case; the port stays as written.
    EXPECT_EQ(pin_server("FTP.Example.ORG:21"), "ftp.example.org:21");
    EXPECT_EQ(pin_server("127.0.0.1:2121"), "127.0.0.1:2121");
    // An IPv6 server as Hôte writes it, in brackets.
    EXPECT_EQ(pin_server("[2001:DB8::1]:2121"), "[2001:db8::1]:2121");
    EXPECT_EQ(ServerPins::parse("[::1]:2121 " + KEY_A + "\n").find("[::1]:2121"), KEY_A);
    EXPECT_EQ(ServerPins::parse("[::1]:2121 " + KEY_A + "\n").find("[::1]:21"), std::nullopt);
    // An empty string stands for "not a server". A space would split the server from its key in
    // the file and "#" starts a comment there, so neither may be in a host. The colons of "[::1]"
    // belong to the address and don't count as a port.
    for (const char* bad : {"ftp.example.org", "ftp.example.org:", ":21", "ftp.example.org:2x", "a b:21", "a#b:21", "[::1]"}) {
        EXPECT_EQ(pin_server(bad), "") << bad;
    }
}

TEST(ServerPins, ReadsPinsKeepsEveryOtherLineAndWritesThemBack) {
    // Two pins in untidy spelling among lines that are none: a comment, an empty line, a single
    // word, a server without port and a pin with a word too many.
    const std::string text = "# mes serveurs\n"
                             "\n"
                             "NAS.local:21 " + KEY_A + "\n"
                             "  pi.local:2121\t" + KEY_B + "  \n"
                             "not-a-pin\n"
                             "nas.local " + KEY_A + "\n"
                             "three.local:21 " + KEY_A + " words\n";
    ServerPins pins = ServerPins::parse(text);
    EXPECT_EQ(pins.find("nas.local:21"), KEY_A);
    EXPECT_EQ(pins.find("NAS.LOCAL:21"), KEY_A);
    EXPECT_EQ(pins.find("pi.local:2121"), KEY_B);
    EXPECT_EQ(pins.find("pi.local:21"), std::nullopt) << "a pin is for one port";
    EXPECT_EQ(pins.find("three.local:21"), std::nullopt);
    // Pins come back in one form, with the host in lower case, one space and no blanks around: the
    // tab and the outer spaces of the pi.local line are gone. Lines that aren't pins stay as they
    // were, and the order is kept.
    EXPECT_EQ(pins.text(), "# mes serveurs\n"
                           "\n"
                           "nas.local:21 " + KEY_A + "\n"
                           "pi.local:2121 " + KEY_B + "\n"
                           "not-a-pin\n"
                           "nas.local " + KEY_A + "\n"
                           "three.local:21 " + KEY_A + " words\n");
}

TEST(ServerPins, TrustReplacesTheServersPinsAndForgetRemovesThemAll) {
    // a.local is there twice, before and after b.local, as a file edited by hand may have it.
    ServerPins pins = ServerPins::parse("a.local:21 " + KEY_A + "\nb.local:21 " + KEY_A + "\na.local:21 " + KEY_A + "\n");
    pins.trust("A.local:21", KEY_B);
    // The new key takes the place of the first a.local line and the second line goes. Had it
    // stayed, the old key would still be on file for that server.
    EXPECT_EQ(pins.text(), "a.local:21 " + KEY_B + "\nb.local:21 " + KEY_A + "\n");
    pins.trust("c.local:990", KEY_A);
    EXPECT_EQ(pins.find("c.local:990"), KEY_A);
    // The result says whether there was something to remove, so the second call gives false.
    EXPECT_TRUE(pins.forget("a.local:21"));
    EXPECT_FALSE(pins.forget("a.local:21"));
    EXPECT_EQ(pins.text(), "b.local:21 " + KEY_A + "\nc.local:990 " + KEY_A + "\n");

    ServerPins fresh;
    fresh.trust("nas.local:21", KEY_A);
    EXPECT_TRUE(fresh.text().starts_with("# ")) << "a new file says what it is";
    EXPECT_EQ(ServerPins::parse(fresh.text()).find("nas.local:21"), KEY_A);
}

class PinFileTest : public ::testing::Test {
protected:
    TempDir home_;
    PinFile file_{home_ / ".local" / "share" / "vistamat" / "pinned-servers.txt"};
};

TEST_F(PinFileTest, NoPinsBeforeTheFirstAndEachReadBack) {
    // A file that doesn't exist yet means no pins, not an error.
    auto none = file_.load();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none.value().empty());

    ASSERT_TRUE(file_.trust("nas.local:21", KEY_A).ok());
    auto loaded = file_.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().find("nas.local:21"), KEY_A);
}

TEST_F(PinFileTest, ReplacedWholeKeepingHandEdits) {
    const auto folder_path = file_.path().parent_path();
    std::filesystem::create_directories(folder_path);
    test::write_file(file_.path(), "# à la main\npi.local:21 " + KEY_B + "\n");
    const auto folder = Folder::open(folder_path);
    ASSERT_TRUE(folder) << folder.error();
    // The inode before the change, to compare with the one after: a new number proves that another
    // file took the name.
    const auto before = folder.value().examine("pinned-servers.txt");
    ASSERT_TRUE(before) << before.error();

    ASSERT_TRUE(file_.trust("nas.local:21", KEY_A).ok());
    const auto after = folder.value().examine("pinned-servers.txt");
    ASSERT_TRUE(after) << after.error();
    EXPECT_NE(after.value().inode, before.value().inode) << "written beside and renamed over, never in place";
    // The new pin goes to the end, below the comment and the pin written by hand.
    EXPECT_TRUE(test::file_holds(file_.path(), "# à la main\npi.local:21 " + KEY_B + "\nnas.local:21 " + KEY_A + "\n"));

    ASSERT_TRUE(file_.forget("pi.local:21").ok());
    EXPECT_TRUE(test::file_holds(file_.path(), "# à la main\nnas.local:21 " + KEY_A + "\n"));
    const auto left = std::distance(std::filesystem::directory_iterator(folder_path),
                                    std::filesystem::directory_iterator());
    EXPECT_EQ(left, 1) << "no temporary file left behind";
}

TEST_F(PinFileTest, RefusesWhatIsNotAPinAndAFolderInPlaceOfTheFile) {
    // Both bad arguments are refused before anything is written: the file must not exist
    // afterwards.
    EXPECT_FALSE(file_.trust("nas.local", KEY_A).ok()) << "no port";
    EXPECT_FALSE(file_.trust("nas.local:21", "AB:CD").ok());
    EXPECT_FALSE(std::filesystem::exists(file_.path()));

    // Makes a folder under the very name of the pin file, so the path exists but can't be read as
    // a file.
    std::filesystem::create_directories(file_.path());
    const auto loaded = file_.load();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "fichier des certificats approuvés refusé : « " + path_text(file_.path()) +
                                  " » n'est pas un fichier ordinaire");
    EXPECT_FALSE(file_.trust("nas.local:21", KEY_A).ok()) << "never replaced blind";
    EXPECT_TRUE(std::filesystem::is_directory(file_.path()));
}

}  // namespace
}  // namespace vistamat

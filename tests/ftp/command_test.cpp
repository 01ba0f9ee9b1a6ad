/*
 * Runs strings through the FTP text helpers and compares the results, with no connection opened
 * here. A command goes from verb and argument to a finished line, a passive reply to an optional
 * port, and a server field to host, port, TLS name and display text. Most tests are tables walked
 * by a single loop, with the failing row's input printed, so a new rule usually needs just a new
 * row. Refusals matter as much as successes: ports give nullopt, while commands and addresses give
 * a French error whose wording is checked.
 */
#include "ftp/command.hpp"
#include "ftp/server_address.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "publishing/ftp_connection.hpp"

namespace vistamat {
namespace {

TEST(EncodeCommand, EndsWithCrLfAndRefusesLineBreaksAndNul) {
    EXPECT_EQ(ftp::encode_command("CWD", "/pub/sstv images").value(), "CWD /pub/sstv images\r\n");
    // An empty argument is still an argument: the space after the verb stays, giving "USER \r\n",
    // whereas leaving the argument out gives "NOOP\r\n" with no space.
    EXPECT_EQ(ftp::encode_command("USER", "").value(), "USER \r\n");
    EXPECT_EQ(ftp::encode_command("NOOP").value(), "NOOP\r\n");
    // The accented letters go out byte for byte as they stand in the source string, with no
    // conversion or refusal of bytes above 127.
    EXPECT_EQ(ftp::encode_command("STOR", "été.jpg").value(), "STOR été.jpg\r\n");

    // The last string is built with an explicit length of 3. Without it the constructor would stop
    // at the NUL and test the harmless argument "a".
    for (const std::string& argument : std::vector<std::string>{"a\r\nDELE x", std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        const auto line = ftp::encode_command("CWD", argument);
        ASSERT_FALSE(line) << testing::PrintToString(argument);
        EXPECT_NE(line.error().find("caractère interdit"), std::string::npos);
    }
    // The verb is held to the same rule as the argument, since a line break in either would make
    // the server read a second command.
    EXPECT_FALSE(ftp::encode_command("NOOP\r\nDELE x"));
}

TEST(ParsePasvPort, FindsSixNumbersAnywhereAndIgnoresTheAddress) {
    // The port is the fifth number times 256 plus the sixth: 195,80 gives 50000. In "Mode 2
    // (127,0,0,1,1,2)" the lone 2 must be skipped, giving 1 * 256 + 2 = 258. The 1270 row must not
    // be matched from the middle of a number, since "70,0,0,1,1,1" alone would pass and give 257.
    // Port 0 and any number above 255 are refused.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"227 Entering Passive Mode (10,1,2,3,4,1)", 4 * 256 + 1},
        {"227 =192,168,1,10,0,21", 21},
        {"227 Entering Passive Mode 127,0,0,1,19,137", 19 * 256 + 137},
        {"227 ( 127 , 0 , 0 , 1 , 19 , 137 )", 19 * 256 + 137},
        {"227 Mode 2 (127,0,0,1,1,2)", 258},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,256,1)", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,1)", std::nullopt},
        {"227 Entering Passive Mode (1270,0,0,1,1,1)", std::nullopt},
        {"227 Entering Passive Mode", std::nullopt},
        {"227 ,,,,,", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        // Both sides are optionals, so one comparison covers both kinds of row: a nullopt row
        // fails as soon as any port is returned.
        EXPECT_EQ(ftp::parse_pasv_port(text), port) << text;
    }
}

// The reply is looked through for "(", then the delimiter three times, the
// port and the delimiter again before ")": anything else is garbage, never
// a guess.
TEST(ParseEpsvPort, TakesOnlyTheRfc2428FormWithAPortFrom1To65535) {
    // The five-digit limit counts digits, not value: 00021 is port 21, but 000021 is refused. In
    // the control character row the literal is split before 6446 because a hex escape takes in
    // every hex digit that follows it.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering extended passive mode (|||6446|).", 6446},
        {"229 (!!!1!)", 1},
        {"229 (|||65535|)", 65535},
        {"229 (|||00021|)", 21},
        {"229 Extended Passive Mode OK (EPSV) (|||6446|)", 6446},  // prose with parentheses first
        {"229-Bienvenue\n229 Entering Extended Passive Mode (###6446#)", 6446},
        // Port 0, past 65535, or longer than five digits.
        {"229 (|||0|)", std::nullopt},
        {"229 (|||65536|)", std::nullopt},
        {"229 (|||99999|)", std::nullopt},
        {"229 (|||000021|)", std::nullopt},
        // Delimiters that differ, too few, or none at the end.
        {"229 (|||6446!)", std::nullopt},
        {"229 (|!|6446|)", std::nullopt},
        {"229 (||6446|)", std::nullopt},
        {"229 (|||6446)", std::nullopt},
        {"229 (|||6446||)", std::nullopt},
        // An address where EPSV names none, and what PASV would say.
        {"229 (|2|::1|6446|)", std::nullopt},
        {"229 (127,0,0,1,25,46)", std::nullopt},
        // Delimiters that cannot be one: a digit, a space, a control character.
        {"229 (1116446 1)", std::nullopt},
        {"229 (   6446 )", std::nullopt},
        {"229 (\x01\x01\x01" "6446\x01)", std::nullopt},
        // No port, no parentheses, or cut short anywhere.
        {"229 (||||)", std::nullopt},
        {"229 (|||x|)", std::nullopt},
        {"229 Entering Extended Passive Mode |||6446|", std::nullopt},
        {"229 Entering Extended Passive Mode", std::nullopt},
        {"", std::nullopt},
        {"229 (", std::nullopt},
        {"229 (|", std::nullopt},
        {"229 (|||", std::nullopt},
        {"229 (|||64", std::nullopt},
        {"229 (|||6446", std::nullopt},
        {"229 (|||6446|", std::nullopt},
    };
    for (const auto& [text, port] : cases) {
        // PrintToString escapes the control characters, so that a failure on the \x01 row can be
        // read.
        EXPECT_EQ(ftp::parse_epsv_port(text), port) << testing::PrintToString(std::string(text));
    }
}

TEST(ServerAddress, NamesAndAddressesWithOrWithoutAPort) {
    // The fields that look alike differ in some rows: host is without brackets, tls_name also
    // drops an IPv6 zone, and shown puts the brackets back and always carries a port. For
    // "host:0021" the port is 21 but shown keeps the digits as typed.
    struct Case {
        const char* field;
        const char* host;
        std::uint16_t port;
        const char* tls_name;
        const char* shown;
    };
    const Case cases[] = {
        {"ftp.example.org", "ftp.example.org", 21, "ftp.example.org", "ftp.example.org:21"},
        {"ftp.example.org:2121", "ftp.example.org", 2121, "ftp.example.org", "ftp.example.org:2121"},
        {"127.0.0.1", "127.0.0.1", 21, "127.0.0.1", "127.0.0.1:21"},
        {"192.0.2.7:990", "192.0.2.7", 990, "192.0.2.7", "192.0.2.7:990"},
        {"[::1]:2121", "::1", 2121, "::1", "[::1]:2121"},
        {"[2001:db8::1]", "2001:db8::1", 21, "2001:db8::1", "[2001:db8::1]:21"},
        {"[2001:DB8::1]:65535", "2001:DB8::1", 65535, "2001:DB8::1", "[2001:DB8::1]:65535"},
        {"[::ffff:192.0.2.7]:21", "::ffff:192.0.2.7", 21, "::ffff:192.0.2.7", "[::ffff:192.0.2.7]:21"},
        // The zone picks the interface; a certificate cannot name it.
        {"[fe80::1%eth0]:21", "fe80::1%eth0", 21, "fe80::1", "[fe80::1%eth0]:21"},
        {"host:0021", "host", 21, "host", "host:0021"},
    };
    for (const auto& c : cases) {
        const auto parsed = ftp::parse_server_address(c.field);
        // Stops the test before the lines below read through a result that holds no address.
        ASSERT_TRUE(parsed) << c.field << ": " << parsed.error();
        EXPECT_EQ(parsed->host, c.host) << c.field;
        EXPECT_EQ(parsed->port, c.port) << c.field;
        EXPECT_EQ(parsed->tls_name, c.tls_name) << c.field;
        EXPECT_EQ(parsed->shown, c.shown) << c.field;
        // The connection side's server_address must give the same text as `shown`, so both are
        // checked against one column.
        EXPECT_EQ(server_address(c.field), c.shown) << c.field;
    }
}

TEST(ServerAddress, RefusesWhatNamesNoServerOrNamesItAmbiguouslyAndSaysWhy) {
    // The bracket hint reuses the field when the whole of it is an IPv6 address.
    // "2001:db8::1:2121" is one, so its 2121 counts as part of the address, not as a port;
    // "host:21:22" is not, and gets the [::1]:21 example. Digits out of range are shown bare, even
    // twenty of them, which no 64-bit integer holds; anything else, such as "-21" or " 21", is
    // shown in quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"::1", "une adresse IPv6 s'écrit entre crochets, par exemple [::1]:21"},
        {"2001:db8::1", "une adresse IPv6 s'écrit entre crochets, par exemple [2001:db8::1]:21"},
        {"2001:db8::1:2121", "une adresse IPv6 s'écrit entre crochets, par exemple [2001:db8::1:2121]:21"},
        {"host:21:22", "une adresse IPv6 s'écrit entre crochets, par exemple [::1]:21"},
        {"[::1", "crochet fermant « ] » manquant, par exemple [::1]:21"},
        {"[::1]x", "après « ] », seul « :port » peut suivre, par exemple [::1]:21"},
        {"[::1]2121", "après « ] », seul « :port » peut suivre, par exemple [::1]:21"},
        {"[]:21", "aucune adresse entre les crochets, par exemple [::1]:21"},
        {"[ftp.example.org]:21", "« ftp.example.org » n'est pas une adresse IPv6 ; entre crochets, seule une adresse IPv6 est permise"},
        {"[192.0.2.7]", "« 192.0.2.7 » n'est pas une adresse IPv6 ; entre crochets, seule une adresse IPv6 est permise"},
        {"[fe80::1%]", "« fe80::1% » n'est pas une adresse IPv6 ; entre crochets, seule une adresse IPv6 est permise"},
        {"host:", "port manquant après « : »"},
        {"[::1]:", "port manquant après « : »"},
        {"host:65536", "port 65536 : il faut un nombre de 1 à 65535"},
        {"[::1]:99999999999999999999", "port 99999999999999999999 : il faut un nombre de 1 à 65535"},
        {"host:0", "port 0 : il faut un nombre de 1 à 65535"},
        {"host:ftp", "port « ftp » : il faut un nombre de 1 à 65535"},
        {"host:-21", "port « -21 » : il faut un nombre de 1 à 65535"},
        {"host: 21", "port «  21 » : il faut un nombre de 1 à 65535"},
        {":21", "nom du serveur manquant avant « : »"},
        {"", "aucun serveur indiqué"},
    };
    for (const auto& [field, reason] : cases) {
        const auto parsed = ftp::parse_server_address(field);
        ASSERT_FALSE(parsed) << field;
        EXPECT_EQ(parsed.error(), reason) << field;
        // server_address has no way to give a reason: it answers a refused field with an empty
        // string.
        EXPECT_EQ(server_address(field), "") << field;
    }
    EXPECT_EQ(ftp::host_label("::1"), "Hôte « ::1 »");
    // The label must stay on one line and be valid UTF-8: the line break becomes a space, and the
    // stray byte FF becomes U+FFFD, written here as its three bytes EF BF BD.
    EXPECT_EQ(ftp::host_label("a\nb\xff"), "Hôte « a b\xEF\xBF\xBD »");
}

}  // namespace
}  // namespace vistamat

#include "ftp/command.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "stream/ftp_connection.hpp"

namespace vistamat {
namespace {

TEST(EncodeCommand, EndsWithCrLfAndRefusesLineBreaksAndNul) {
    EXPECT_EQ(ftp::encode_command("CWD", "/pub/sstv images").value(), "CWD /pub/sstv images\r\n");
    EXPECT_EQ(ftp::encode_command("USER", "").value(), "USER \r\n");
    EXPECT_EQ(ftp::encode_command("NOOP").value(), "NOOP\r\n");
    EXPECT_EQ(ftp::encode_command("STOR", "été.jpg").value(), "STOR été.jpg\r\n");

    for (const std::string& argument : std::vector<std::string>{"a\r\nDELE x", std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        const auto line = ftp::encode_command("CWD", argument);
        ASSERT_FALSE(line) << testing::PrintToString(argument);
        EXPECT_NE(line.error().find("caractère interdit"), std::string::npos);
    }
    EXPECT_FALSE(ftp::encode_command("NOOP\r\nDELE x"));
}

TEST(ParsePasvPort, FindsSixNumbersAnywhereAndIgnoresTheAddress) {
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
        EXPECT_EQ(ftp::parse_pasv_port(text), port) << text;
    }
}

TEST(FtpAddress, PortDefaultsTo21AndTlsNameIsThePartBeforeTheFirstColon) {
    struct Case {
        const char* configured;
        const char* address;
        const char* tls_name;
        std::optional<std::pair<const char*, const char*>> dialled;
    };
    const Case cases[] = {
        {"ftp.example.org", "ftp.example.org:21", "ftp.example.org", {{"ftp.example.org", "21"}}},
        {"ftp.example.org:2121", "ftp.example.org:2121", "ftp.example.org", {{"ftp.example.org", "2121"}}},
        {"127.0.0.1", "127.0.0.1:21", "127.0.0.1", {{"127.0.0.1", "21"}}},
        {"[::1]:2121", "[::1]:2121", "[", {{"::1", "2121"}}},
        {"host:", "host:", "host", std::nullopt},
        {"", ":21", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server_address(c.configured), c.address) << c.configured;
        EXPECT_EQ(tls_server_name(c.configured), c.tls_name) << c.configured;
        const auto split = ftp::split_host_port(server_address(c.configured));
        ASSERT_EQ(split.has_value(), c.dialled.has_value()) << c.configured;
        if (split) {
            EXPECT_EQ(split->host, c.dialled->first);
            EXPECT_EQ(split->port, c.dialled->second);
        }
    }
}

}  // namespace
}  // namespace vistamat

// FtpConnection against real servers reached over IPv6, where PASV cannot
// name the data port and EPSV takes over, and through a name whose
// addresses are of both families while the server listens on one.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "publishing/ftp_connection.hpp"
#include "support/ftp_server.hpp"
#include "support/private_resolver.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"

namespace vistamat {
namespace {

using asio::awaitable;
using test::PyFtpServer;
using test::run_async;
using test::TestCa;

const std::string PICTURE = "\xFF\xD8 over IPv6 \r\n\xFF\xD9";

std::string bracketed(std::uint16_t port) { return "[::1]:" + std::to_string(port); }

long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// Logs in at `address`, uploads PICTURE twice (each upload resumes the TLS
// session on a data connection of its own) and lists the folder: the
// names listed, or why it failed.
Result<std::vector<std::string>> upload_and_list(bool secure, const std::string& address, const ftp::TlsPeer& peer,
                                                 const std::string& user, const std::string& password) {
    return run_async([&](auto) -> awaitable<Result<std::vector<std::string>>> {
        auto connection = co_await open_connection(ftp::Limits{}, secure, address, peer, user, password);
        if (!connection) co_return Error{connection.error()};
        for (const char* name : {"image1.jpg", "image2.jpg"}) {
            auto put = co_await connection->put(name, PICTURE);
            if (!put) co_return Error{put.error()};
        }
        auto listed = co_await connection->list("");
        if (!listed) co_return Error{listed.error()};
        (void)co_await connection->quit();
        co_return listed.value();
    });
}

class OverIpv6 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { TestCa::shared().trust_for_this_process(); }
    bool secure() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, OverIpv6, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

// The certificate names the IP address ::1 and nothing else: only a match
// of the address itself lets it pass.
TEST_P(OverIpv6, PyftpdlibTakesUploadsThroughEpsv) {
    PyFtpServer server{test::FtpServerOptions{
        .tls = secure(), .certificate = TestCa::Name::Ipv6Loopback, .listen_address = "::1"}};
    const auto listed = upload_and_list(secure(), bracketed(server.port()), "::1", server.user(), server.password());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(count(listed.value(), "image1.jpg") + count(listed.value(), "image2.jpg"), 2);
    EXPECT_TRUE(test::file_holds(server.root() / "image2.jpg", PICTURE));
    const auto commands = server.commands();
    EXPECT_EQ(count(commands, "EPSV"), 3);
    EXPECT_EQ(count(commands, "PASV"), 0);
}

TEST_P(OverIpv6, VsftpdTakesUploadsThroughEpsv) {
    test::Vsftpd server(test::VsftpdOptions{
        .tls = secure(), .listen_address = "::1", .certificate = TestCa::Name::Ipv6Loopback});
    const auto listed = upload_and_list(secure(), bracketed(server.port()), "::1", server.user(), server.password());
    ASSERT_TRUE(listed) << listed.error() << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", PICTURE));
    EXPECT_TRUE(test::file_holds(server.root() / "image2.jpg", PICTURE));
    const std::string log = server.log_text();
    EXPECT_NE(log.find("\"EPSV\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"PASV\""), std::string::npos) << log;
}

// A name is not an address: a certificate for localhost and 127.0.0.1 does
// not do for [::1], even where localhost means ::1.
TEST(OverIpv6Checks, ACertificateWithoutTheAddressIsRefusedAndSaysWhichNamesItHas) {
    TestCa::shared().trust_for_this_process();
    PyFtpServer server{test::FtpServerOptions{.tls = true, .listen_address = "::1"}};
    const auto failure = run_async([&](auto) -> awaitable<std::optional<ftp::Failure>> {
        auto connection =
            co_await open_connection(ftp::Limits{}, true, bracketed(server.port()), "::1", server.user(), server.password());
        if (connection) co_return std::nullopt;
        co_return connection.failure();
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->cause, ftp::Cause::CertificateWrongName) << failure->message;
    EXPECT_NE(failure->message.find("autre nom que ::1 : localhost, 127.0.0.1"), std::string::npos) << failure->message;
}

// The machine's /etc/hosts gives localhost one address, 127.0.0.1. Each
// case runs in a child process that sees a hosts file of its own, giving
// localhost both addresses, and a gai.conf that puts first the one where
// nothing listens: the client must go on to the next address.
TEST(DualStackName, EachAddressIsTriedInTheResolversOrderUntilOneAnswers) {
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
    // RFC 6724's table, with IPv4 (::ffff:0:0/96) either last or first.
    const std::string table = "precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\nprecedence ::/96 20\n";
    struct Case {
        const char* name;
        const char* listens_on;
        std::string gai_conf;
        const char* order;
        const char* data_command;
    };
    const Case cases[] = {
        {"server on 127.0.0.1 only, ::1 first", "127.0.0.1", table + "precedence ::ffff:0:0/96 10\n", "::1 127.0.0.1",
         "PASV"},
        {"server on ::1 only, 127.0.0.1 first", "::1", table + "precedence ::ffff:0:0/96 100\n", "127.0.0.1 ::1",
         "EPSV"},
    };
    for (const auto& c : cases) {
        PyFtpServer server{test::FtpServerOptions{.listen_address = c.listens_on}};
        const std::string address = "localhost:" + std::to_string(server.port());
        const auto answer = test::run_with_resolver_files({hosts, c.gai_conf}, [&] {
            const auto listed = upload_and_list(false, address, "localhost", server.user(), server.password());
            return test::resolved_addresses("localhost") + " | " + (listed ? "listed" : listed.error());
        });
        if (!answer && answer.failure().unavailable) GTEST_SKIP() << answer.error();
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        EXPECT_EQ(answer.value(), std::string(c.order) + " | listed") << c.name;
        EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", PICTURE)) << c.name;
        EXPECT_EQ(count(server.commands(), c.data_command), 3) << c.name;
    }
}

}  // namespace
}  // namespace vistamat

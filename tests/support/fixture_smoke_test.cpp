// The server fixtures checked from the outside with curl and openssl, so a
// failing FTP client test can be blamed on the client, not on its server.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ftp_server.hpp"
#include "support/host_path.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"

namespace vistamat::test {
namespace {

// Bytes an ASCII-mode or line-ending mix-up would change.
std::string awkward_bytes() {
    std::string bytes;
    // The i / 7 term shifts the sequence so that it does not simply repeat every 256 bytes: i = 7
    // gives (917 + 1) % 256 = 150, where the first term alone would give 149.
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) % 256));
    // Ends on a CRLF, a lone LF and a lone CR, the sequences a line-ending conversion would
    // rewrite.
    return bytes + "\r\n\n\r";
}

struct Upload {
    std::uint16_t port;
    std::string user;
    std::string password;
    std::vector<std::string> tls_flags;  // empty for plain FTP
    std::string name;
};

// curl runs on the Linux side, so the paths it gets are in that side's form.
CommandResult upload_with_curl(const Upload& upload, const std::filesystem::path& file) {
    // With -v curl reports the TLS version it negotiated, which ServesOnlyTheTlsVersionsAskedFor
    // looks for in the output.
    std::vector<std::string> argv = {"curl", "-sS", "-v", "--max-time", "60"};
    if (!upload.tls_flags.empty()) {
        // --ssl-reqd makes curl fail rather than fall back to plain FTP, so an exit code of 0 also
        // shows that TLS was in use.
        argv.insert(argv.end(), {"--ssl-reqd", "--cacert", host_path(TestCa::shared().ca_file())});
        argv.insert(argv.end(), upload.tls_flags.begin(), upload.tls_flags.end());
    }
    argv.insert(argv.end(), {"--user", upload.user + ":" + upload.password, "-T", host_path(file),
                             "ftp://localhost:" + std::to_string(upload.port) + "/" + upload.name});
    return run_command(argv);
}

// Other lines may stand between the wanted ones. Each search starts after the previous match: in
// A, B, C the wanted A, C is found but C, A is not, and a line wanted twice must occur twice.
bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

// Waiting for the greeting also lets the server finish starting the
// session, so stopping it right after races with nothing.
bool greets(std::uint16_t port) {
    const int probe = sockets::open_stream(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string greeting;
    // A refused connection leaves the greeting empty and the result false, which is what
    // FixtureLifetime expects of a stopped server.
    if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Within 10 s: a server that accepts and says nothing does not greet.
        pollfd readable = sockets::watch(probe, POLLIN);
        char chunk[4];
        // The greeting may come in pieces: after "22" the next read asks for the 2 bytes left.
        // Each poll starts a new 10 s wait.
        while (greeting.size() < 4 && sockets::poll(&readable, 1, 10000) > 0) {
            const long n = sockets::receive(probe, chunk, 4 - greeting.size());
            if (n <= 0) break;
            greeting.append(chunk, static_cast<std::size_t>(n));
        }
    }
    sockets::close(probe);
    return greeting == "220 ";
}

TEST(FixtureTestCa, EachCertificateVerifiesOnlyWhereItShould) {
    const TestCa& ca = TestCa::shared();
    struct Case {
        TestCa::Name certificate;
        std::vector<std::string> check;
        bool valid;
    };
    const Case cases[] = {
        {TestCa::Name::Localhost, {"-verify_hostname", "localhost"}, true},
        {TestCa::Name::Localhost, {"-verify_ip", "127.0.0.1"}, true},
        {TestCa::Name::WrongName, {"-verify_hostname", "wrong.example"}, true},
        {TestCa::Name::WrongName, {"-verify_hostname", "localhost"}, false},
        {TestCa::Name::WrongName, {"-verify_ip", "127.0.0.1"}, false},
        {TestCa::Name::Untrusted, {"-verify_hostname", "localhost"}, false},
    };
    for (const auto& c : cases) {
        // The sslserver purpose makes openssl also check that the certificate may be used by a TLS
        // server.
        std::vector<std::string> argv = {"openssl", "verify", "-CAfile", host_path(ca.ca_file()), "-purpose", "sslserver"};
        argv.insert(argv.end(), c.check.begin(), c.check.end());
        argv.push_back(host_path(ca.cert_file(c.certificate)));
        const CommandResult result = run_command(argv);
        // openssl exits with 0 only when the chain and the requested name or address check both
        // pass. check[1] is that name or address, printed to identify the case.
        EXPECT_EQ(result.exit_code == 0, c.valid) << c.check[1] << "\n" << result.output;
        EXPECT_TRUE(std::filesystem::exists(ca.key_file(c.certificate)));
    }
}

TEST(FixturePyFtpServer, CurlUploadsArriveWholeAndTheCommandsAreLogged) {
    struct Case {
        const char* name;
        bool tls;
        bool without_password;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"plain", false, false, {"USER station", "PASS ****", "TYPE I", "STOR picture.jpg"}},
        {"TLS", true, false, {"AUTH SSL", "USER station", "PASS ****", "PROT P", "STOR picture.jpg"}},
        {"TLS, user without password", true, true, {"AUTH SSL", "USER sanspasse", "STOR picture.jpg"}},
    };
    TempDir local;
    const std::string content = awkward_bytes();
    write_file(local / "picture.jpg", content);
    for (const auto& c : cases) {
        // A new server for each case starts with an empty root and log, so a file or command from
        // the case before cannot satisfy this one.
        PyFtpServer server(FtpServerOptions{.tls = c.tls});
        const Upload upload{server.port(), c.without_password ? server.user_without_password() : server.user(),
                            c.without_password ? "" : server.password(),
                            c.tls ? std::vector<std::string>{"--tlsv1.2"} : std::vector<std::string>{}, "picture.jpg"};
        const CommandResult result = upload_with_curl(upload, local / "picture.jpg");
        // Stops the test here, since the checks below mean nothing without a finished upload.
        ASSERT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
        // Comparing inside EXPECT_TRUE keeps some 70000 bytes of binary content out of a failure
        // message, which EXPECT_EQ would print.
        EXPECT_TRUE(read_file(server.root() / "picture.jpg") == content) << c.name;
        const auto commands = server.commands();
        // The expected commands are only part of the log; contains_in_order skips whatever else
        // curl sends between them.
        EXPECT_TRUE(contains_in_order(commands, c.expected)) << c.name << "\n" << ::testing::PrintToString(commands);
        // contains_in_order cannot show that a command is absent, so PASS is counted: none for the
        // user without a password, exactly one otherwise.
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(), [](const auto& line) { return line.starts_with("PASS"); }),
                  c.without_password ? 0 : 1)
            << c.name;
        // Only the log is cleared; the server is still running at this point.
        server.clear_commands();
        EXPECT_TRUE(server.commands().empty()) << c.name;
    }
}

TEST(FixtureVsftpd, ServesOnlyTheTlsVersionsAskedFor) {
    using Version = VsftpdOptions::TlsVersion;
    struct Case {
        const char* name;
        VsftpdOptions options;
        // --tlsv1.2 and --tlsv1.3 set the lowest version curl accepts, while --tls-max sets the
        // highest. That is why "any TLS" can offer --tlsv1.2 and still expect TLSv1.3, the highest
        // both sides know.
        std::vector<std::string> accepted;  // curl flags
        std::string negotiated;             // as curl reports it
        std::vector<std::string> refused;   // curl flags, empty for none
    };
    const Case cases[] = {
        {"TLS 1.2 only", {.tls = true, .version = Version::Tls12Only}, {"--tls-max", "1.2"}, "TLSv1.2", {"--tlsv1.3"}},
        {"TLS 1.3 only", {.tls = true, .version = Version::Tls13Only}, {"--tlsv1.3"}, "TLSv1.3", {"--tls-max", "1.2"}},
        {"any TLS", {.tls = true, .version = Version::Any}, {"--tlsv1.2"}, "TLSv1.3", {}},
        {"plain", {.tls = false}, {}, "", {}},
    };
    TempDir local;
    const std::string content = awkward_bytes();
    write_file(local / "picture.jpg", content);
    for (const auto& c : cases) {
        Vsftpd server(c.options);
        const CommandResult accepted =
            upload_with_curl({server.port(), server.user(), server.password(), c.accepted, "picture.jpg"}, local / "picture.jpg");
        ASSERT_EQ(accepted.exit_code, 0) << c.name << "\n" << accepted.output << "\n" << server.log_text();
        EXPECT_TRUE(read_file(server.root() / "picture.jpg") == content) << c.name;
        // Empty for the plain case, where there is no TLS version to look for.
        if (!c.negotiated.empty()) {
            EXPECT_NE(accepted.output.find("SSL connection using " + c.negotiated), std::string::npos)
                << c.name << "\n" << accepted.output;
        }
        EXPECT_NE(server.log_text().find("OK UPLOAD"), std::string::npos) << c.name;
        if (!c.refused.empty()) {
            // Uploads under another name, because picture.jpg from the accepted upload is already
            // in the root and would hide whether this one got through.
            const CommandResult refused =
                upload_with_curl({server.port(), server.user(), server.password(), c.refused, "other.jpg"}, local / "picture.jpg");
            EXPECT_NE(refused.exit_code, 0) << c.name << "\n" << refused.output;
            EXPECT_FALSE(std::filesystem::exists(server.root() / "other.jpg")) << c.name;
        }
    }
}

TEST(FixtureLifetime, NothingListensOrRemainsOnceTheFixtureIsGone) {
    struct Left {
        std::uint16_t port;
        std::filesystem::path root;
    };
    // Each function starts a server, checks that it answers and destroys it on return, leaving
    // only the port and root to look at.
    const std::pair<const char*, std::function<Left()>> fixtures[] = {
        {"pyftpdlib", [] {
             PyFtpServer server(FtpServerOptions{.tls = true});
             EXPECT_TRUE(greets(server.port()));
             // The result is built before the server's destructor runs, so the port and path are
             // read while the server still exists.
             return Left{server.port(), server.root()};
         }},
        {"vsftpd", [] {
             Vsftpd server;
             EXPECT_TRUE(greets(server.port()));
             return Left{server.port(), server.root()};
         }},
    };
    for (const auto& [name, start_and_stop] : fixtures) {
        const Left left = start_and_stop();
        // The same probe that succeeded while the server ran must now fail, so a false result
        // cannot come from a probe that never works.
        EXPECT_FALSE(greets(left.port)) << name;
        EXPECT_FALSE(std::filesystem::exists(left.root)) << name;
    }
}

}  // namespace
}  // namespace vistamat::test

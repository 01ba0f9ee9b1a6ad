// The client over IPv6 against a scripted peer on ::1: the passive mode it
// asks for, what it makes of the replies no real server sends on demand,
// and what it tells a server about itself in TLS.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ftp/client.hpp"
#include "support/fake_ftp_peer.hpp"
#include "support/run_async.hpp"
#include "support/test_ca.hpp"

namespace vistamat::ftp {
namespace {

using asio::awaitable;
using test::FakeFtpPeer;
using test::run_async;
using test::TestCa;

// The 230 comes straight after USER, so the client must count itself logged in without sending
// PASS. A PASS sent anyway would be recorded where the tests expect EPSV.
void greet_and_login(FakeFtpPeer::Session& session) {
    session.send("220 pret\r\n");
    session.read_command();  // USER
    session.send("230 Logged in\r\n");
}

// The reply to EPSV, with {} where the peer's data port goes.
struct EpsvCase {
    const char* reply;
    // The text may hold {} as well, since the message quotes the server's reply; it is filled with
    // the same port before the comparison.
    std::optional<std::string> failure;  // none when the upload goes through
    // Set whenever failure is, because the check reads it without testing it first.
    std::optional<Cause> cause;
};

// Replaces the first {} only. A text without one, such as the reply that names port 0, comes back
// unchanged.
std::string filled(std::string_view reply, std::uint16_t port) {
    std::string text(reply);
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, std::to_string(port));
    return text;
}

// The second case shows that the delimiter may be another character than the bar, and that
// brackets earlier in the line must not be mistaken for the ones around the port. The refused
// replies mix delimiters, name port 0, lack the closing part or use the older six-number form.
TEST(FtpClientOverIpv6, AsksForEpsvAndTakesOnlyAWellFormedReply) {
    const EpsvCase cases[] = {
        {"229 Entering Extended Passive Mode (|||{}|)", std::nullopt, std::nullopt},
        {"229 Extended Passive Mode OK (EPSV) (!!!{}!)", std::nullopt, std::nullopt},
        {"229 Entering Extended Passive Mode (|||{}#)", "réponse EPSV illisible (229 Entering Extended Passive Mode (|||{}#))",
         Cause::Unexpected},
        {"229 Entering Extended Passive Mode (|||0|)", "réponse EPSV illisible (229 Entering Extended Passive Mode (|||0|))",
         Cause::Unexpected},
        {"229 Entering Extended Passive Mode (|||{}", "réponse EPSV illisible (229 Entering Extended Passive Mode (|||{})",
         Cause::Unexpected},
        {"229 Entering Passive Mode (0,0,0,0,4,1)", "réponse EPSV illisible (229 Entering Passive Mode (0,0,0,0,4,1))",
         Cause::Unexpected},
        {"500 EPSV not understood", "mode passif étendu (EPSV) refusé (500 EPSV not understood)", Cause::Refused},
    };
    for (const auto& c : cases) {
        std::vector<std::string> commands;
        std::string received;
        FakeFtpPeer peer(
            [&](FakeFtpPeer::Session& session) {
                greet_and_login(session);
                commands.push_back(session.read_command());
                // A case that must fail needs no listening port, so 1 merely fills the reply:
                // (|||{}#) goes out as (|||1#), and the expected message is filled with 1 too.
                const std::uint16_t port = c.failure ? 1 : session.listen_for_data();
                session.send(filled(c.reply, port) + "\r\n");
                // STOR is read only where the reply is usable. After a bad one the next command
                // has to be NOOP, which shows that the client gave up on the upload before naming
                // the file.
                if (!c.failure) {
                    commands.push_back(session.read_command());  // STOR
                    session.send("150 go\r\n");
                    received = session.receive_data();
                    session.send("226 done\r\n");
                }
                commands.push_back(session.read_command());  // NOOP
                session.send("200 still here\r\n");
                session.read_command();  // until the client hangs up
            },
            FakeFtpPeer::Loopback::V6);
        const auto outcome = run_async([&](auto executor) -> awaitable<std::pair<std::optional<Failure>, bool>> {
            Client client(executor);
            auto connected = co_await client.connect("::1", std::to_string(peer.port()));
            if (connected) connected = co_await client.login("station", "secret");
            // A failed connection or login is returned in the place of the put's failure, with
            // false for NOOP, so the last check fails in every case.
            if (!connected) co_return std::pair{std::optional<Failure>(connected.failure()), false};
            auto stored = co_await client.put("image1.jpg", "picture");
            std::optional<Failure> failure;
            if (!stored) failure = stored.failure();
            auto noop = co_await client.command("NOOP", 200);
            co_return std::pair{failure, noop.ok()};
        });
        const std::string label = c.reply;
        if (c.failure) {
            ASSERT_TRUE(outcome.first.has_value()) << label;
            EXPECT_EQ(outcome.first->message, filled(*c.failure, 1)) << label;
            EXPECT_EQ(outcome.first->cause, *c.cause) << label;
            EXPECT_EQ(commands, (std::vector<std::string>{"EPSV", "NOOP"})) << label;
        } else {
            // The message is read only when the check fails, which is exactly when the optional
            // holds a failure.
            EXPECT_FALSE(outcome.first.has_value()) << label << ": " << outcome.first->message;
            EXPECT_EQ(received, "picture") << label;
            EXPECT_EQ(commands, (std::vector<std::string>{"EPSV", "STOR image1.jpg", "NOOP"})) << label;
        }
        EXPECT_TRUE(outcome.second) << label << ": the control connection still answers";
    }
}

// An IP address is matched against the certificate but never sent as the
// server's name (RFC 6066); a host name is sent. The pin lets the peer's
// localhost certificate through where it does not name the address.
TEST(FtpClientOverIpv6, AnAddressIsNeverSentAsTheServerNameAndANameIs) {
    // Comes before the first client, so that the handshakes below can accept certificates from the
    // test authority.
    TestCa::shared().trust_for_this_process();
    const std::string key = test::key_sha256_fingerprint(TestCa::shared().cert_file(TestCa::Name::Localhost));
    struct Case {
        FakeFtpPeer::Loopback on;
        const char* host;
        TlsPeer peer;
        // The name expected in the handshake; empty means that the client sent none.
        const char* sent;
    };
    const Case cases[] = {
        {FakeFtpPeer::Loopback::V6, "::1", TlsPeer("::1", key), ""},
        {FakeFtpPeer::Loopback::V4, "127.0.0.1", TlsPeer("127.0.0.1"), ""},
        {FakeFtpPeer::Loopback::V4, "localhost", TlsPeer("localhost"), "localhost"},
    };
    for (const auto& c : cases) {
        // Stays without a value if the handshake is never reached, which the comparison tells
        // apart from an empty name.
        std::optional<std::string> sent;
        FakeFtpPeer peer(
            [&](FakeFtpPeer::Session& session) {
                session.send("220 pret\r\n");
                session.read_command();  // AUTH TLS
                session.send("234 go\r\n");
                session.start_tls();
                // Read right after the handshake and before the replies the client still waits
                // for, so it is set by the time start_tls succeeds.
                sent = session.server_name();
                // Both replies travel inside TLS and answer the next two commands in turn,
                // whatever those are; this test checks the server name and the overall success.
                for (const char* reply : {"200 PBSZ=0\r\n", "200 PROT now Private\r\n"}) {
                    session.read_command();
                    session.send(reply);
                }
                session.read_command();  // until the client hangs up
            },
            c.on);
        const auto result = run_async([&](auto executor) -> awaitable<Outcome<void>> {
            Client client(executor);
            // The same host goes to connect and into the TlsPeer of the case, so the name in the
            // handshake can be traced to what the client was given.
            auto connected = co_await client.connect(c.host, std::to_string(peer.port()));
            if (!connected) co_return connected;
            co_return co_await client.start_tls(c.peer);
        });
        EXPECT_TRUE(result) << c.host << ": " << result.error();
        EXPECT_EQ(sent, std::string(c.sent)) << c.host;
    }
}

}  // namespace
}  // namespace vistamat::ftp

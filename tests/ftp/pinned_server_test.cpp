// A server trusted by the key of its certificate, against vsftpd with a
// self-signed certificate and session reuse required: only that key passes,
// on the control connection and on every data connection after it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/server_pins.hpp"
#include "publishing/ftp_connection.hpp"
#include "publishing/server_trust.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"

namespace vistamat {
namespace {

using asio::awaitable;
using test::TestCa;
using test::Vsftpd;
using test::VsftpdOptions;

// The two contents differ, so a file holding the other picture's bytes would be noticed.
const std::string FIRST = "\xFF\xD8 first \r\n\xFF\xD9";
const std::string SECOND = "\xFF\xD8 second \xFF\xD9";

std::string address_of(const Vsftpd& server) { return "localhost:" + std::to_string(server.port()); }

// Connects as `peer` says and, once in, uploads two pictures: each on a
// data connection of its own that must resume the control session.
std::optional<ftp::Failure> publish_two(const Vsftpd& server, ftp::TlsPeer peer) {
    // The coroutine refers to the parameters by reference, which holds because run_async returns
    // its result before this function ends.
    return test::run_async([&](auto) -> awaitable<std::optional<ftp::Failure>> {
        auto connection =
            co_await open_connection(ftp::Limits{}, true, address_of(server), peer, server.user(), server.password());
        // The failure is passed on whole, since callers read its certificate as well as its cause.
        // An empty result means that both uploads were accepted.
        if (!connection) co_return connection.failure();
        auto first = co_await connection->put("image1.jpg", FIRST);
        // The first failure ends the run, so a refused first picture means that the second is not
        // attempted.
        if (!first) co_return first.failure();
        auto second = co_await connection->put("image2.jpg", SECOND);
        if (!second) co_return second.failure();
        (void)co_await connection->quit();
        co_return std::nullopt;
    });
}

class PinnedServer : public ::testing::TestWithParam<VsftpdOptions::TlsVersion> {
protected:
    // The test authority is trusted throughout, so a refusal of the self-signed certificate is not
    // due to the authority's absence.
    void SetUp() override { TestCa::shared().trust_for_this_process(); }
    const TestCa& ca_ = TestCa::shared();
};

INSTANTIATE_TEST_SUITE_P(TlsVersions, PinnedServer,
                         ::testing::Values(VsftpdOptions::TlsVersion::Tls12Only, VsftpdOptions::TlsVersion::Tls13Only),
                         [](const auto& param_info) {
                             return param_info.param == VsftpdOptions::TlsVersion::Tls12Only ? "Tls12" : "Tls13";
                         });

TEST_P(PinnedServer, RefusedUntilTrustedThenRefusedAgainWhenItsKeyChanges) {
    // This certificate does not chain to the trusted test authority, so without a pin the client
    // has no ground to accept it.
    Vsftpd server(VsftpdOptions{.tls = true, .version = GetParam(), .certificate = TestCa::Name::Untrusted});
    const std::string key = test::key_sha256_fingerprint(ca_.cert_file(TestCa::Name::Untrusted));
    const std::string new_key = test::key_sha256_fingerprint(ca_.cert_file(TestCa::Name::UntrustedNewKey));
    // With equal keys the restart further down would change nothing that a pin can see, and the
    // rest of the test would be meaningless.
    ASSERT_NE(key, new_key);

    // A plain name makes a peer without a pin, so the ordinary certificate checks decide.
    auto refused = publish_two(server, "localhost");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->cause, ftp::Cause::CertificateUntrusted) << refused->message;
    // The refusal carries the certificate it was about. Its key fingerprint must equal the value
    // pinned in the next step, so what a user is shown can be trusted as it stands.
    ASSERT_TRUE(refused->certificate.has_value());
    EXPECT_EQ(refused->certificate->key_fingerprint, key);
    // The refusal has to come before any picture reaches the server.
    EXPECT_FALSE(std::filesystem::exists(server.root() / "image1.jpg"));

    EXPECT_EQ(publish_two(server, ftp::TlsPeer("localhost", key)), std::nullopt) << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", FIRST));
    EXPECT_TRUE(test::file_holds(server.root() / "image2.jpg", SECOND));

    // Cleared so that a later image1.jpg can only come from a later upload; the check after the
    // changed key relies on this.
    std::filesystem::remove(server.root() / "image1.jpg");
    server.restart_with(TestCa::Name::UntrustedNewKey);
    // Still pinned to the old key. publish_two asks the server for its port on each call, so the
    // restart needs no further care here.
    auto changed = publish_two(server, ftp::TlsPeer("localhost", key));
    ASSERT_TRUE(changed.has_value());
    // CertificateChanged, not CertificateUntrusted: a pin existed and did not match, which is a
    // different case from a server not yet approved.
    EXPECT_EQ(changed->cause, ftp::Cause::CertificateChanged);
    EXPECT_EQ(changed->message,
              "certificat changé depuis qu'il a été approuvé : clé SHA-256 " + new_key + " au lieu de " + key);
    ASSERT_TRUE(changed->certificate.has_value());
    // The failure reports the key that the server presented now, not the pinned one; that is the
    // key used below to approve the server again.
    EXPECT_EQ(changed->certificate->key_fingerprint, new_key);
    EXPECT_EQ(changed->certificate->fingerprint,
              test::sha256_fingerprint(ca_.cert_file(TestCa::Name::UntrustedNewKey)));
    EXPECT_FALSE(std::filesystem::exists(server.root() / "image1.jpg"));

    // Pinning the new key is enough to get in again, and image1.jpg, removed above, is back.
    EXPECT_EQ(publish_two(server, ftp::TlsPeer("localhost", new_key)), std::nullopt) << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", FIRST));
}

// What a pin does and does not change, one server each.
TEST(PinnedServerChecks, APinReplacesTheChainAndNameForItsServerOnly) {
    TestCa::shared().trust_for_this_process();
    const TestCa& ca = TestCa::shared();
    const std::string self_signed = test::key_sha256_fingerprint(ca.cert_file(TestCa::Name::Untrusted));
    const std::string authority_signed = test::key_sha256_fingerprint(ca.cert_file(TestCa::Name::Localhost));
    Vsftpd untrusted(VsftpdOptions{.tls = true, .certificate = TestCa::Name::Untrusted});
    Vsftpd trusted(VsftpdOptions{.tls = true, .certificate = TestCa::Name::Localhost});

    // An empty `refused` means that both uploads must pass. `server` is a reference, so the two
    // servers have to be declared before the table and outlive it.
    struct Case {
        const char* what;
        const Vsftpd& server;
        ftp::TlsPeer peer;
        std::optional<ftp::Cause> refused;
    };
    // The first and last rows use the same server and differ by the pin: with it even
    // wrong.example passes, without it localhost is refused. In the third row the certificate
    // would pass by chain and name, as the second row shows, yet the pin holds the other server's
    // key and overrides both.
    const Case cases[] = {
        {"a pinned key passes whatever name is asked", untrusted, ftp::TlsPeer("wrong.example", self_signed), {}},
        {"the system's roots and the name, as before", trusted, ftp::TlsPeer("localhost"), {}},
        {"a pinned key that is not the server's refuses even a certificate the roots vouch for", trusted,
         ftp::TlsPeer("localhost", self_signed), ftp::Cause::CertificateChanged},
        {"no pin, no trust", untrusted, ftp::TlsPeer("localhost"), ftp::Cause::CertificateUntrusted},
    };
    for (const Case& c : cases) {
        const auto failure = publish_two(c.server, c.peer);
        // Reduces the failure to its cause, so that "accepted" and "refused for this cause" fit in
        // one comparison.
        EXPECT_EQ(failure.has_value() ? std::optional(failure->cause) : std::nullopt, c.refused)
            << c.what << ": " << (failure ? failure->message : "accepted");
    }
    // The third row depends on this: if both certificates had one key, the pin would match.
    EXPECT_NE(self_signed, authority_signed);
}

// The pin file's pins apply to exactly their host and port.
TEST(PinnedServerChecks, PinsOfOtherServersNeverApply) {
    TestCa::shared().trust_for_this_process();
    const std::string key = test::key_sha256_fingerprint(TestCa::shared().cert_file(TestCa::Name::Untrusted));
    Vsftpd server(VsftpdOptions{.tls = true, .certificate = TestCa::Name::Untrusted});
    test::TempDir home;
    const PinFile pins(home / "pinned-servers.txt");
    const std::string port = std::to_string(server.port());
    // Any valid port but the server's own: 40000 gives 40001, and 65535 gives 1 because 65536 is
    // no port.
    const std::string other_port = std::to_string(server.port() == 65535 ? 1 : server.port() + 1);
    ASSERT_TRUE(pins.trust("localhost:" + other_port, key).ok());
    // Same port and same key, but the host is written as an address. Pins go by the host as
    // written, so this one must not serve localhost.
    ASSERT_TRUE(pins.trust("127.0.0.1:" + port, key).ok());

    auto peer = expected_peer(pins.path(), address_of(server), "localhost");
    ASSERT_TRUE(peer.ok()) << peer.error();
    // Finding no pin is not an error: the peer comes back without one, and the ordinary checks
    // apply.
    EXPECT_EQ(peer.value().pinned_key, "");
    const auto refused = publish_two(server, peer.value());
    ASSERT_TRUE(refused.has_value());
    // Both stored pins hold this server's real key, so a pin applied by mistake would have let the
    // client in.
    EXPECT_EQ(refused->cause, ftp::Cause::CertificateUntrusted);

    // Added beside the two pins above, in another case than the address looked up.
    ASSERT_TRUE(pins.trust("LocalHost:" + port, key).ok());
    // The peer obtained earlier predates this pin, so the file has to be read again.
    peer = expected_peer(pins.path(), address_of(server), "localhost");
    ASSERT_TRUE(peer.ok()) << peer.error();
    EXPECT_EQ(peer.value().pinned_key, key) << "host names are case-blind";
    EXPECT_EQ(publish_two(server, peer.value()), std::nullopt);
}

}  // namespace
}  // namespace vistamat

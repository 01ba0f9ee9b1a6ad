// The settings' connection test and a pin file other accounts could have
// changed: the pin does not count, and the step says why. Modes are
// POSIX's; on Windows the profile's access control list guards the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/server_pins.hpp"
#include "publishing/connection_probe.hpp"
#include "support/ftp_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vistamat {
namespace {

using Step = event::ProbeStep;

// "✅ label" or "❌ label : detail", as compact as a test can compare.
std::vector<std::string> probe(const FtpProfile& profile, bool from_root, const std::filesystem::path& pin_file) {
    auto [sender, receiver] = make_channel<StreamEvent>();
    (void)test::run_async([&](auto) -> asio::awaitable<bool> {
        co_await probe_connection(profile, Slot(2), from_root, ftp::Limits{}, pin_file, std::move(sender));
        co_return true;
    });
    std::vector<std::string> seen;
    for (auto got = receiver.try_receive(); got.status == Receiver<StreamEvent>::Status::Item; got = receiver.try_receive()) {
        if (!std::holds_alternative<Step>(got.item)) continue;
        const auto& step = std::get<Step>(got.item);
        if (step.label.starts_with("Dossier local")) continue;
        std::string line = (step.ok ? "✅ " : "❌ ") + step.label;
        if (!step.detail.empty()) line += " : " + step.detail;
        if (step.last) line += " (fin)";
        seen.push_back(line);
    }
    return seen;
}

FtpProfile profile_for(const test::PyFtpServer& server, bool secure) {
    FtpProfile p;
    p.FtpActif = "true";
    p.FtpSecure = secure ? "true" : "false";
    p.FtpAdress = "localhost:" + std::to_string(server.port());
    p.FtpUser = server.user();
    p.FtpPassw = server.password();
    p.FtpDossier = "sstv";
    return p;
}

// The trial checks the certificate as the stream would: a self-signed
// server pinned in a pin file that other accounts could have changed is
// refused, and the step says why the pin did not count.
TEST(ConnectionProbeOthers, APinInALooseFileDoesNotCount) {
    test::TestCa::shared().trust_for_this_process();
    test::PyFtpServer server{test::FtpServerOptions{.tls = true, .certificate = test::TestCa::Name::Untrusted}};
    FtpProfile p = profile_for(server, true);
    p.FtpDossier = "";
    const std::string address = "localhost:" + std::to_string(server.port());
    const std::string key =
        test::key_sha256_fingerprint(test::TestCa::shared().cert_file(test::TestCa::Name::Untrusted));
    test::TempDir home;
    const PinFile pins(home / "vistamat" / "pinned-servers.txt");
    ASSERT_TRUE(pins.trust(address, key).ok());
    const std::string file = pins.path().string();

    ASSERT_EQ(::chmod(pins.path().c_str(), 0620), 0);
    const auto refused = probe(p, false, pins.path());
    ASSERT_EQ(refused.size(), 2u) << testing::PrintToString(refused);
    EXPECT_TRUE(refused[1].starts_with("❌ Passage en TLS : certificat non reconnu, auto-signé (SHA-256 ")) << refused[1];
    EXPECT_TRUE(refused[1].ends_with(" ; certificats approuvés illisibles : fichier des certificats approuvés refusé : « " +
                                     file + " » est modifiable par d'autres comptes ; corrigez avec « chmod 600 " +
                                     file + " » (fin)"))
        << refused[1];
    for (const auto& command : server.commands()) EXPECT_FALSE(command.starts_with("USER")) << command;

    ASSERT_EQ(::chmod(pins.path().c_str(), 0600), 0);
    const auto admitted = probe(p, false, pins.path());
    ASSERT_EQ(admitted.size(), 4u) << testing::PrintToString(admitted);
    EXPECT_EQ(admitted[1], "✅ Passage en TLS (certificat approuvé)");
}

}  // namespace
}  // namespace vistamat

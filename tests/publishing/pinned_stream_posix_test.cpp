// A stream publishing to a server admitted only by its pin, when the pin
// file is not the user's alone to change: the server is refused like any
// other no authority vouches for, the reason is said once however often the
// stream dials again, and the pin counts again once the file is put right. Only
// POSIX has the modes that make the file loose; on Windows the profile's
// access control list guards it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <exception>

#include "config/server_pins.hpp"
#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace vistamat {
namespace {

using test::TestCa;

TEST(PinFileTrouble, SaidOnceWhileTheServerOnlyItsPinAdmitsIsRefused) {
    TestCa::shared().trust_for_this_process();
    test::PyFtpServer server{test::FtpServerOptions{.tls = true, .certificate = TestCa::Name::Untrusted}};
    const std::string address = "localhost:" + std::to_string(server.port());
    test::TempDir station, home;
    std::filesystem::create_directories(station / "incoming");
    const PinFile pins(home / "vistamat" / "pinned-servers.txt");
    ASSERT_TRUE(pins.trust(address, test::key_sha256_fingerprint(TestCa::shared().cert_file(TestCa::Name::Untrusted)))
                    .ok());
    ASSERT_EQ(::chmod(pins.path().parent_path().c_str(), 0707), 0);
    const std::string pinned = test::read_file(pins.path());

    FtpProfile profile;
    profile.FtpActif = "true";
    profile.FtpSecure = "true";
    profile.FtpAdress = address;
    profile.FtpUser = server.user();
    profile.FtpPassw = server.password();
    profile.DossierLocal = (station / "incoming").string();
    test::StreamHarness harness;
    StreamTask task{profile,
                    Slot(3),
                    harness.sender(),
                    harness.signal().watcher(),
                    StationFiles{station / "Status", station / "LastImage", pins.path(), station / "state"},
                    test::fast_timings(),
                    nullptr,
                    nullptr,
                    {}};
    asio::co_spawn(asio::make_strand(harness.context()), run_stream(std::move(task)), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
    harness.run();
    ASSERT_TRUE(harness.wait_for_line("FTP3: [ERREUR] Échec connexion", 3))
        << testing::PrintToString(harness.described());
    const auto refused = harness.described();
    const auto logins = server.commands();

    ASSERT_EQ(::chmod(pins.path().parent_path().c_str(), 0700), 0);
    ASSERT_TRUE(harness.wait_for_line("FTP3: [SUCCÈS] Connecté")) << testing::PrintToString(harness.described());
    harness.stop_and_join();

    const std::string folder = pins.path().parent_path().string();
    const std::string reason = "FTP3: [ERREUR] Certificats approuvés illisibles : fichier des certificats approuvés "
                               "refusé : son dossier « " +
                               folder + " » est modifiable par d'autres comptes ; corrigez avec « chmod 700 " + folder +
                               " »";
    EXPECT_EQ(std::count(refused.begin(), refused.end(), reason), 1) << testing::PrintToString(refused);
    EXPECT_EQ(test::count_lines(harness.described(), "FTP3: [ERREUR] Certificats approuvés illisibles"), 1);
    for (const auto& line : refused) {
        if (line.starts_with("FTP3: [ERREUR] Échec connexion")) {
            EXPECT_TRUE(line.starts_with("FTP3: [ERREUR] Échec connexion : certificat non reconnu, auto-signé")) << line;
        }
    }
    for (const auto& command : logins) EXPECT_FALSE(command.starts_with("USER")) << "refused before the login";
    EXPECT_EQ(test::read_file(pins.path()), pinned) << "the refused server is never pinned anew";
}

}  // namespace
}  // namespace vistamat

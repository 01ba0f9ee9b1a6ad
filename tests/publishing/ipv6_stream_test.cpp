// A stream whose Hôte is an IPv6 address in brackets publishes as any
// other; one whose Hôte cannot be dialled says why once, and never tries.

#include <gtest/gtest.h>

#include <algorithm>

#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::StreamHarness;
using test::TestCa;

// The bytes FF D8 and FF D9 are the JPEG start and end markers, so the text between them passes
// for a finished picture. The space after \xD8 also ends the hex escape; a hex digit there would
// be read as part of it.
const std::string PICTURE = "\xFF\xD8 over IPv6 \xFF\xD9";
constexpr std::string_view ON_AIR = "GIF89a on air";
constexpr std::string_view OFF_AIR = "GIF89a off air";

// The parameter chooses TLS (true) or plain FTP (false). Each test gets its own station folder
// holding one picture, and its own harness pointed at that folder.
class Ipv6Stream : public ::testing::TestWithParam<bool> {
protected:
    // The picture is written before any stream starts, so a test only has to start one and wait
    // for the upload.
    Ipv6Stream() {
        TestCa::shared().trust_for_this_process();
        std::filesystem::create_directories(incoming());
        test::write_file(incoming() / "p.jpg", PICTURE);
        harness_.use_station(station_.path());
    }

    bool secure() const { return GetParam(); }
    std::filesystem::path incoming() const { return station_ / "incoming"; }

    void put_status_pictures() {
        std::filesystem::create_directories(station_ / "Status");
        test::write_file(station_ / "Status" / "OnAir.gif", ON_AIR);
        test::write_file(station_ / "Status" / "OffAir.gif", OFF_AIR);
    }

    // The brackets keep the address's own colons apart from the one before the port, as in
    // "[::1]:2121". FtpDossier is left for the caller to set.
    FtpProfile profile(std::uint16_t port, const std::string& user, const std::string& password) const {
        FtpProfile p;
        p.FtpNom = "Relais";
        p.FtpActif = "true";
        p.FtpSecure = secure() ? "true" : "false";
        p.FtpAdress = "[::1]:" + std::to_string(port);
        p.FtpUser = user;
        p.FtpPassw = password;
        p.DossierLocal = path_text(incoming());
        return p;
    }

    // Runs the stream until its picture is out, then stops it.
    std::vector<std::string> publish(const FtpProfile& p) {
        // The number given here comes back in the lines' prefix: 1 gives "FTP1:", as 2 gives
        // "FTP2:" in the last test.
        harness_.start(p, 1);
        harness_.run();
        // A non-fatal check, so that a stream which never publishes is still stopped and joined,
        // and its lines still reach the caller's comparison.
        EXPECT_TRUE(harness_.wait_for_line("FTP1: [OK] Image envoyée")) << testing::PrintToString(harness_.described());
        // The off-air line comes after the picture's, so the lines are read only once the stream
        // is joined; read earlier, the list could lack its end.
        harness_.stop_and_join();
        return harness_.described();
    }

    // Declared before the harness, so destroyed after it: the folder outlives the harness that was
    // pointed at it.
    test::TempDir station_;
    StreamHarness harness_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Ipv6Stream, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

TEST_P(Ipv6Stream, PublishesToPyftpdlibWithItsStatusPictures) {
    test::PyFtpServer server{test::FtpServerOptions{
        .tls = secure(), .certificate = TestCa::Name::Ipv6Loopback, .listen_address = "::1"}};
    put_status_pictures();
    // The remote folder named by FtpDossier is made before the stream connects.
    std::filesystem::create_directories(server.root() / "sstv");
    FtpProfile p = profile(server.port(), server.user(), server.password());
    p.FtpDossier = "sstv";
    const auto lines = publish(p);

    // The whole list is compared, so a retry, a warning or a changed order fails the test too.
    EXPECT_EQ(lines, (std::vector<std::string>{"FTP1: Connexion à [::1]:" + std::to_string(server.port()) + "...",
                                               "FTP1: [SUCCÈS] Connecté",
                                               "FTP1: [STATUS] OnAir.gif", "preview 1", "FTP1: [OK] Image envoyée : p.jpg",
                                               "FTP1: [STATUS] OffAir.gif"}));
    EXPECT_TRUE(test::file_holds(server.root() / "sstv" / "image1.jpg", PICTURE));
    // Both status pictures go to this one name at the server's root, outside "sstv", so after the
    // stop it holds the off-air one.
    EXPECT_TRUE(test::file_holds(server.root() / "Status.gif", OFF_AIR));
    const auto commands = server.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "EPSV"), 3) << "on air, the picture, off air";
    // A PASV reply can only carry an IPv4 address, while EPSV gives just a port.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASV"), 0);
}

// vsftpd's "/" is the machine's own (it cannot chroot as run here), so this
// station has no status pictures to put there.
TEST_P(Ipv6Stream, PublishesToVsftpd) {
    test::Vsftpd server(test::VsftpdOptions{
        .tls = secure(), .listen_address = "::1", .certificate = TestCa::Name::Ipv6Loopback});
    const auto lines = publish(profile(server.port(), server.user(), server.password()));

    EXPECT_EQ(lines, (std::vector<std::string>{"FTP1: Connexion à [::1]:" + std::to_string(server.port()) + "...",
                                               "FTP1: [SUCCÈS] Connecté", "preview 1",
                                               "FTP1: [OK] Image envoyée : p.jpg"}))
        << server.log_text();
    EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", PICTURE));
    EXPECT_NE(server.log_text().find("\"EPSV\""), std::string::npos);
}

// Said once, before any connection, and the stream is over: the field
// cannot change under it, a save starts new streams.
TEST(Ipv6StreamHost, AHostThatCannotBeDialledIsSaidOnceAndNeverTried) {
    // Each host is paired with the complete line it must produce. The last one shows that the
    // port's range is checked for plain names too: 99999 is above 65535.
    const std::pair<const char*, const char*> cases[] = {
        {"::1", "FTP2: [ERREUR] Hôte « ::1 » : une adresse IPv6 s'écrit entre crochets, par exemple [::1]:21"},
        {"[::1", "FTP2: [ERREUR] Hôte « [::1 » : crochet fermant « ] » manquant, par exemple [::1]:21"},
        {"localhost:99999", "FTP2: [ERREUR] Hôte « localhost:99999 » : port 99999 : il faut un nombre de 1 à 65535"},
    };
    test::TempDir station;
    std::filesystem::create_directories(station / "incoming");
    // A picture is ready to go, so a stream that accepted the host would have something to send.
    test::write_file(station / "incoming" / "p.jpg", PICTURE);
    for (const auto& [host, line] : cases) {
        FtpProfile p;
        p.FtpActif = "true";
        p.FtpAdress = host;
        p.DossierLocal = path_text(station / "incoming");
        // A new harness for each case keeps one host's lines out of the next comparison.
        StreamHarness harness;
        harness.use_station(station.path());
        harness.start(p, 2);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line(line)) << host << ": " << testing::PrintToString(harness.described());
        // The stream has ended: the stop has nothing left to wait for.
        harness.stop_and_join();
        // Equality with a single line also proves that no connection was tried, since that would
        // have added a "Connexion à" line.
        EXPECT_EQ(harness.described(), std::vector<std::string>{line}) << host;
    }
}

}  // namespace
}  // namespace vistamat

// The settings' connection test against real servers: each step said with
// its outcome, and nothing written on the server.

#include <gtest/gtest.h>

#include <algorithm>

#include "publishing/connection_probe.hpp"
#include "support/ftp_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "support/vsftpd.hpp"

namespace vistamat {
namespace {

using Step = event::ProbeStep;

// "✅ label" or "❌ label : detail", as compact as a test can compare.
std::vector<std::string> probe(const FtpProfile& profile, bool from_root = true,
                               const std::filesystem::path& pin_file = {}, bool keep_local = false) {
    // Reading starts after run_async has returned and ends at the first status that is not an
    // item. This relies on the probe having sent all its steps by then.
    auto [sender, receiver] = make_channel<StreamEvent>();
    (void)test::run_async([&](auto) -> asio::awaitable<bool> {
        co_await probe_connection(profile, Slot(2), from_root, ftp::Limits{}, pin_file, std::move(sender));
        co_return true;
    });
    std::vector<std::string> seen;
    for (auto got = receiver.try_receive(); got.status == Receiver<StreamEvent>::Status::Item; got = receiver.try_receive()) {
        // What became of the certificate is the trust tests' business.
        if (!std::holds_alternative<Step>(got.item)) continue;
        const auto& step = std::get<Step>(got.item);
        // Checked on each step, including the local folder's that is dropped just below.
        EXPECT_EQ(step.slot, Slot(2));
        // The local folder's step has tests of its own.
        if (step.label.starts_with("Dossier local") && !keep_local) continue;
        // Success is looked at first, so the warning sign appears only on a step that did not
        // succeed.
        std::string line = (step.ok ? "✅ " : step.warning ? "⚠ " : "❌ ") + step.label;
        if (!step.detail.empty()) line += " : " + step.detail;
        // The mark becomes part of the text, so comparing whole lines also checks which step was
        // announced as the last.
        if (step.last) line += " (fin)";
        seen.push_back(line);
    }
    return seen;
}

// The local folder is left unset, and probe() drops its step by default. The remote folder "sstv"
// is only named here: a test that needs it creates it on the server.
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

// The parameter chooses TLS. Each test gets a new fixture and with it a new server, so the
// commands it reads come from its own probes.
class ConnectionProbe : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { test::TestCa::shared().trust_for_this_process(); }
    bool secure() const { return GetParam(); }
    // The steps before identification, which both outcomes share: one over plain FTP, two over
    // TLS. Tests use its length to find where their own steps begin.
    std::vector<std::string> opening() const {
        std::vector<std::string> steps = {"✅ Connexion à localhost:" + std::to_string(server_.port())};
        if (secure()) steps.emplace_back("✅ Passage en TLS");
        return steps;
    }

    // The parameter is already set when the fixture is built, so it can be read in this
    // initialiser.
    test::PyFtpServer server_{test::FtpServerOptions{.tls = GetParam()}};
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ConnectionProbe, ::testing::Values(false, true),
                         [](const auto& param_info) { return param_info.param ? "Tls" : "Plain"; });

TEST_P(ConnectionProbe, EveryStepSucceedsAndNothingIsWritten) {
    std::filesystem::create_directories(server_.root() / "sstv");
    // Two files, so that the listing must report the plural "2 fichiers"; the vsftpd test covers
    // the singular.
    test::write_file(server_.root() / "sstv" / "image1.jpg", "a");
    test::write_file(server_.root() / "sstv" / "image2.jpg", "b");

    auto expected = opening();
    expected.insert(expected.end(), {"✅ Identification en tant que « station »", "✅ Dossier distant « sstv »",
                                     "✅ Connexion de données (liste du dossier) : 2 fichiers (fin)"});
    EXPECT_EQ(probe(profile_for(server_, secure())), expected);
    // The server's own record is the proof: no command that stores, creates, deletes or renames
    // may appear in it.
    for (const auto& command : server_.commands()) {
        for (const char* writes : {"STOR", "MKD", "DELE", "RNFR", "RNTO"}) {
            EXPECT_FALSE(command.starts_with(writes)) << command;
        }
    }
    // The probe must take leave of the server instead of just dropping the connection.
    EXPECT_EQ(server_.commands().back(), "QUIT");
}

TEST_P(ConnectionProbe, AFailureSaysWhichStepAndWhy) {
    FtpProfile wrong_password = profile_for(server_, secure());
    wrong_password.FtpPassw = "pas-le-bon";
    auto expected = opening();
    const auto refused = probe(wrong_password);
    // Exactly one step after the opening: a refused identification ends the probe, with no folder
    // or listing tried.
    ASSERT_EQ(refused.size(), expected.size() + 1) << testing::PrintToString(refused);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), refused.begin()));
    // Only the beginning and the end are compared, because the server's own wording stands between
    // them after the 530.
    EXPECT_TRUE(refused.back().starts_with(
        "❌ Identification en tant que « station » : identifiant ou mot de passe refusé (530 "))
        << refused.back();
    EXPECT_TRUE(refused.back().ends_with("— vérifiez « User » et « Pass » (fin)")) << refused.back();
    EXPECT_TRUE(refused.back().ends_with("(fin)"));
    // The wrong password must not be repeated in a message that is shown to the user.
    EXPECT_EQ(refused.back().find("pas-le-bon"), std::string::npos);

    // A missing folder is not made by a test; the stream will make it, so
    // it is a warning, and listing another folder would prove nothing.
    const auto missing = probe(profile_for(server_, secure()));
    // Three steps after the opening: identification, the folder's warning, and the listing
    // reported as not tried. The folder's is therefore the last but one.
    ASSERT_EQ(missing.size(), expected.size() + 3) << testing::PrintToString(missing);
    EXPECT_TRUE(missing[missing.size() - 2].starts_with("⚠ Dossier distant « sstv » : commande CWD refusée (550 "))
        << missing[missing.size() - 2];
    EXPECT_TRUE(missing[missing.size() - 2].ends_with("le flux essaiera de le créer à sa connexion"));
    EXPECT_EQ(missing.back(),
              "⚠ Connexion de données (liste du dossier) : non essayée : le dossier distant n'existe pas encore (fin)");
    // The server's disk and its command record are both checked: the folder was not created and no
    // listing was asked for in its place.
    EXPECT_FALSE(std::filesystem::exists(server_.root() / "sstv"));
    const auto commands = server_.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST"), 0) << "nothing listed";
}

// The local folder is tried first, and the server after it whatever it
// found: a new station usually has both to set right.
TEST(ConnectionProbeOthers, LocalFolderIsCheckedBeforeTheServer) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sstv");
    test::write_file(dir / "a-file", "x");
    const std::string missing_text = "introuvable : créez-le avec « Créer ce dossier » sous le champ Local";
    // One case for each outcome: a usable folder, a missing one, a file in its place, and a field
    // left empty.
    const struct {
        std::string local;
        std::string said;
    } cases[] = {
        {(dir / "sstv").string(), "✅ Dossier local « " + (dir / "sstv").string() + " » : lisible et modifiable"},
        {(dir / "absent").string(), "❌ Dossier local « " + (dir / "absent").string() + " » : " + missing_text},
        {(dir / "a-file").string(), "❌ Dossier local « " + (dir / "a-file").string() + " » : ce n'est pas un dossier"},
        {"", "❌ Dossier local : non renseigné : choisissez le dossier où votre décodeur enregistre les images"},
    };
    for (const auto& c : cases) {
        FtpProfile p;
        p.DossierLocal = c.local;
        // Nothing is expected to listen on port 1, so the server part ends at once. Two steps in
        // every case show that a bad local folder does not keep the connection from being tried.
        p.FtpAdress = "127.0.0.1:1";
        const auto steps = probe(p, true, {}, true);
        ASSERT_EQ(steps.size(), 2u) << testing::PrintToString(steps);
        EXPECT_EQ(steps[0], c.said);
        EXPECT_TRUE(steps[1].starts_with("❌ Connexion à 127.0.0.1:1 : connexion refusée")) << steps[1];
    }
    // The first case has to find out whether the folder can be modified, and must leave nothing
    // behind in it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sstv"), {}), 0) << "the trial file is gone";
}

TEST(ConnectionProbeOthers, NothingListeningAndTlsAgainstAPlainServer) {
    test::PyFtpServer plain;
    FtpProfile p = profile_for(plain, false);
    p.FtpAdress = "127.0.0.1:1";
    // One line in all: without a connection there is no further step, and the failed one carries
    // the end mark.
    EXPECT_EQ(probe(p), std::vector<std::string>{"❌ Connexion à 127.0.0.1:1 : connexion refusée par 127.0.0.1:1 — "
                                                 "vérifiez le port dans « Hôte » (21 s'il n'est pas écrit) et que "
                                                 "le serveur est en marche (fin)"});

    const auto tls = probe(profile_for(plain, true));
    // The connection succeeds and TLS is refused. That there is no third step shows the probe does
    // not go on to identify itself in clear.
    ASSERT_EQ(tls.size(), 2u);
    EXPECT_TRUE(tls[1].starts_with("❌ Passage en TLS : le serveur refuse TLS (500 ")) << tls[1];
    EXPECT_TRUE(tls[1].ends_with("— ce serveur ne parle pas FTPS : décochez « Secure » (fin)")) << tls[1];
}

// The host is read before anything is dialled; an IPv6 server is reached
// in brackets, its listing over EPSV.
TEST(ConnectionProbeOthers, AnIpv6AddressIsWrittenInBrackets) {
    FtpProfile bare;
    // Without brackets the last colon is ambiguous: ":1" could be the end of the address or a
    // port. The single step expected shows that no connection was attempted.
    bare.FtpAdress = "2001:db8::1";
    EXPECT_EQ(probe(bare), std::vector<std::string>{"❌ Hôte « 2001:db8::1 » : une adresse IPv6 s'écrit entre crochets, "
                                                    "par exemple [2001:db8::1]:21 (fin)"});

    // Needs a machine with an IPv6 loopback address.
    test::PyFtpServer server{test::FtpServerOptions{.listen_address = "::1"}};
    FtpProfile p = profile_for(server, false);
    p.FtpAdress = "[::1]:" + std::to_string(server.port());
    // With no remote folder named there is no folder step, hence three lines; the server's empty
    // root gives "dossier vide".
    p.FtpDossier = "";
    EXPECT_EQ(probe(p), (std::vector<std::string>{"✅ Connexion à " + p.FtpAdress, "✅ Identification en tant que « station »",
                                                  "✅ Connexion de données (liste du dossier) : dossier vide (fin)"}));
    const auto commands = server.commands();
    // The reply to PASV can only carry an IPv4 address, so the listing has to go through EPSV
    // here.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "EPSV"), commands.end());
}

// vsftpd insists that each data connection resume the control connection's
// TLS session: the listing proves the uploads would be accepted too.
TEST(ConnectionProbeOthers, VsftpdWithSessionReuseRequired) {
    test::TestCa::shared().trust_for_this_process();
    test::Vsftpd server(test::VsftpdOptions{.tls = true});
    test::write_file(server.root() / "image1.jpg", "a");
    FtpProfile p;
    p.FtpSecure = "true";
    p.FtpAdress = "localhost:" + std::to_string(server.port());
    p.FtpUser = server.user();
    p.FtpPassw = server.password();
    const auto steps = probe(p, false);
    // Connection, TLS, identification and listing: with no remote folder set there is no step for
    // it. The server's log is added to the message because a refused data connection is explained
    // there.
    ASSERT_EQ(steps.size(), 4u) << testing::PrintToString(steps) << server.log_text();
    EXPECT_EQ(steps.back(), "✅ Connexion de données (liste du dossier) : 1 fichier (fin)");
}

}  // namespace
}  // namespace vistamat

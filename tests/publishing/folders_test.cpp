// The two folders a stream depends on, checked instead of trusted: the
// remote one is made when missing, and a local one that cannot be read is
// said once, until it can.

#include <gtest/gtest.h>

#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/vsftpd.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::StreamHarness;

// Runs whole streams against local FTP servers and judges them by their log lines and by the files
// found on both sides. A case fills in a profile, starts a harness, waits for a given line, then
// stops and joins the stream before reading the log and the folders, so that neither is still
// changing. The tests share one temporary station, so what a case leaves there is seen by the
// next. This picture, JPEG's start and end markers around a word, is recognised on arrival by its
// exact bytes.
const std::string PICTURE = "\xFF\xD8 picture \xFF\xD9";

class Folders : public ::testing::Test {
protected:
    Folders() {
        std::filesystem::create_directories(incoming());
        harness_.use_station(station_.path());
    }

    // Left out of the constructor because one case has to run without status pictures. A test that
    // expects Status.gif on the server calls this before starting its stream.
    void put_status_pictures() {
        std::filesystem::create_directories(station_ / "Status");
        test::write_file(station_ / "Status" / "OnAir.gif", "GIF89a on air");
        test::write_file(station_ / "Status" / "OffAir.gif", "GIF89a off air");
    }
    std::filesystem::path incoming() const { return station_ / "incoming"; }

    // FtpDossier is left as it is by default, for the test to set when it wants a remote folder.
    // The local path goes through path_text, the same conversion used to build the expected
    // messages.
    FtpProfile profile(std::uint16_t port, const std::string& user, const std::string& password) const {
        FtpProfile p;
        p.FtpNom = "Relais";
        p.FtpActif = "true";
        p.FtpAdress = "localhost:" + std::to_string(port);
        p.FtpUser = user;
        p.FtpPassw = password;
        p.DossierLocal = path_text(incoming());
        return p;
    }

    // Declared before harness_, so it is destroyed after it and the folder outlasts the harness
    // that was given its path.
    test::TempDir station_;
    StreamHarness harness_;
};

TEST_F(Folders, MissingRemoteLevelsAreMadeBeforeTheStationGoesOnAir) {
    struct Case {
        const char* folder;
        const char* already_there;  // relative to the server's root, or ""
        std::filesystem::path lands_in;
    };
    // The cases cover a relative path, an absolute one, a path whose first level exists, and stray
    // slashes: sstv//deep/ has no level between its two slashes, so sstv is entered, deep is made
    // and the picture lands in sstv/deep.
    const Case cases[] = {
        {"a/b/c", "", "a/b/c"},
        {"/x/y", "", "x/y"},
        {"sstv/new", "sstv", "sstv/new"},
        {"sstv//deep/", "sstv", "sstv/deep"},
    };
    put_status_pictures();
    for (const auto& c : cases) {
        // A new server for each case gives an empty root, so a folder made for one case cannot be
        // found ready by another.
        test::PyFtpServer server;
        if (*c.already_there != '\0') std::filesystem::create_directories(server.root() / c.already_there);
        test::write_file(incoming() / "p.jpg", PICTURE);
        FtpProfile p = profile(server.port(), server.user(), server.password());
        p.FtpDossier = c.folder;
        StreamHarness harness;
        harness.use_station(station_.path());
        harness.start(p, 1);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée")) << c.folder;
        harness.stop_and_join();

        EXPECT_TRUE(test::file_holds(server.root() / c.lands_in / "image1.jpg", PICTURE)) << c.folder;
        // The picture must not land in the folder the login opens on, where it would go if the
        // stream published without having changed folder.
        EXPECT_FALSE(std::filesystem::exists(server.root() / "image1.jpg")) << c.folder;
        // The status picture is expected at the server's root, not in the publishing folder.
        EXPECT_TRUE(std::filesystem::exists(server.root() / "Status.gif")) << c.folder;
        const auto lines = harness.described();
        // One line for the whole path, spelled as in the profile, even when several levels were
        // made, as for a/b/c.
        EXPECT_EQ(test::count_lines(lines, "FTP1: Dossier distant « " + std::string(c.folder) + " » créé"), 1)
            << testing::PrintToString(lines);
        const auto created = std::find(lines.begin(), lines.end(), "FTP1: Dossier distant « " + std::string(c.folder) + " » créé");
        const auto on_air = std::find(lines.begin(), lines.end(), "FTP1: [STATUS] OnAir.gif");
        // Both iterators point into the same vector of lines, so the smaller one is the earlier
        // line.
        EXPECT_LT(created, on_air) << "made before going on air";
    }
}

// A file stands where a level of the folder should be: neither entered nor
// made. Nothing is published anywhere, the station is never shown on air,
// and the stream tries again after the reconnection delay.
TEST_F(Folders, ARemoteFolderThatCannotBeMadeKeepsThePicturesAtHome) {
    test::PyFtpServer pyftpdlib;
    test::Vsftpd vsftpd(test::VsftpdOptions{.tls = false});
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string user;
        std::string password;
        std::filesystem::path root;
        bool status_pictures;  // vsftpd's "/" is the machine's: no status picture there
    };
    const Case cases[] = {
        {"pyftpdlib", pyftpdlib.port(), pyftpdlib.user(), pyftpdlib.password(), pyftpdlib.root(), true},
        {"vsftpd", vsftpd.port(), vsftpd.user(), vsftpd.password(), vsftpd.root(), false},
    };
    for (const auto& c : cases) {
        if (c.status_pictures) {
            put_status_pictures();
        } else {
            // The station is shared, so the pictures put there for the previous case have to go,
            // or this one would send them too.
            std::filesystem::remove_all(station_ / "Status");
        }
        // A plain file takes the name of the first level: blocked cannot be entered as a folder,
        // nor can a folder be made under that name.
        test::write_file(c.root / "blocked", "a file");
        test::write_file(incoming() / "p.jpg", PICTURE);
        FtpProfile p = profile(c.port, c.user, c.password);
        p.FtpDossier = "blocked/sstv";
        StreamHarness harness;
        harness.use_station(station_.path());
        harness.start(p, 1);
        harness.run();
        const std::string refused = "FTP1: [ERREUR] Dossier distant « blocked/sstv » inaccessible";
        // Waiting for the refusal twice is what shows the retry: a stream that gave up after the
        // first would fail here.
        ASSERT_TRUE(harness.wait_for_line(refused, 2)) << c.name << ": tried again";
        harness.stop_and_join();

        const auto lines = harness.described();
        for (const auto& line : lines) {
            // Any success or status line would mean that something was sent despite the refusal.
            EXPECT_FALSE(line.starts_with("FTP1: [OK]") || line.starts_with("FTP1: [STATUS]")) << c.name << ": " << line;
            if (line.starts_with(refused)) {
                // 550 is FTP's reply for an action not taken. Finding it next to MKD shows that
                // the error comes from the attempt to make the folder, and that the server's own
                // reply reaches the log.
                EXPECT_NE(line.find(" : commande MKD refusée (550 "), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(test::file_holds(incoming() / "p.jpg", PICTURE)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.root / "image1.jpg")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.root / "Status.gif")) << c.name;
        std::filesystem::remove(incoming() / "p.jpg");
    }
}

TEST_F(Folders, ALocalFolderThatCannotBeReadIsSaidOnceAndWatchedUntilItCan) {
    test::PyFtpServer server;
    // Just a path at this point: the folder is created further down, while the stream is already
    // running.
    const auto missing = station_ / "later";
    const auto a_file = station_ / "not-a-folder";
    test::write_file(a_file, "x");
    struct Case {
        const char* name;
        std::string folder;
        std::string said;
    };
    const Case cases[] = {
        {"empty", "", "FTP1: [ERREUR] Dossier local non renseigné (DossierLocal vide)"},
        {"missing", path_text(missing), "FTP1: [ERREUR] Dossier local « " + path_text(missing) + " » introuvable"},
        {"a file", path_text(a_file), "FTP1: [ERREUR] Dossier local « " + path_text(a_file) + " » : ce n'est pas un dossier"},
    };
    for (const auto& c : cases) {
        FtpProfile p = profile(server.port(), server.user(), server.password());
        // Replaces the readable folder set by profile(), so the local folder is the one thing
        // wrong in these cases.
        p.DossierLocal = c.folder;
        StreamHarness harness;
        harness.use_station(station_.path());
        harness.start(p, 1);
        harness.run();
        ASSERT_TRUE(harness.wait_for_line(c.said)) << c.name;
        // Gives the message time to come back: without several more cycles, a count of one would
        // prove nothing.
        ASSERT_TRUE(harness.wait_for_cycles(5)) << c.name;
        // This is the case repaired under a running stream. The picture is sent without a restart,
        // which shows that the folder was still being watched after the error.
        if (c.folder == path_text(missing)) {
            std::filesystem::create_directories(missing);
            test::write_file(missing / "p.jpg", PICTURE);
            ASSERT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée : p.jpg")) << c.name;
        }
        harness.stop_and_join();
        const auto lines = harness.described();
        // Compares whole lines, so the later message that the folder is readable again is not
        // counted here.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.said), 1) << c.name << ": once, not at every cycle";
        if (c.folder == path_text(missing)) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(),
                                 "FTP1: Dossier local « " + path_text(missing) + " » de nouveau lisible"),
                      1);
            // No remote folder is set, so the picture lands at the root. The server serves all the
            // cases, but the earlier ones had no readable folder to send from, so this file comes
            // from this one.
            EXPECT_TRUE(test::file_holds(server.root() / "image1.jpg", PICTURE));
        }
    }
}

}  // namespace
}  // namespace vistamat

// The watched folder and the station folder as only POSIX lets others fill
// them: symbolic links in place of a picture or of what the stream writes,
// FIFOs and devices with picture names, names with line breaks and bytes
// that are not UTF-8. None may publish a private file, write outside the
// station's folders, or hold a stream.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "publishing/hostile_folder.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HostileFolder;

TEST_F(HostileFolder, LinksAndSpecialFilesWithPictureNamesAreNeverPublishedAndToldOnce) {
    struct Entry {
        std::string name;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
        std::string reason;
    };
    const Entry entries[] = {
        {"holiday.jpg", [&](const fs::path& at) { fs::create_symlink(home_ / ".ssh" / "id_ed25519", at); return true; },
         "est un lien symbolique"},
        {"sunset.JPG", [&](const fs::path& at) { fs::create_symlink(station_ / "Config.xml", at); return true; },
         "est un lien symbolique"},
        {"gone.jpg", [](const fs::path& at) { fs::create_symlink("nowhere.jpg", at); return true; },
         "est un lien symbolique"},
        {"pipe.jpg", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; },
         "n'est pas un fichier ordinaire"},
        // Only root may make a device; elsewhere the case is left out.
        {"zero.jpg", [](const fs::path& at) { return ::mknod(at.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0; },
         "n'est pas un fichier ordinaire"},
    };
    std::vector<const Entry*> made;
    for (const auto& entry : entries) {
        if (entry.make(incoming() / entry.name)) made.push_back(&entry);
    }
    std::this_thread::sleep_for(25ms);
    test::write_file(incoming() / "real.jpg", picture("real"));

    const auto lines = run(profile(), 1);

    EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture("real")));
    EXPECT_FALSE(fs::exists(server_.root() / "sstv" / "image2.jpg")) << "one picture went out, nothing else";
    expect_nothing_leaked();
    for (const Entry* entry : made) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "FTP1: [ERREUR] Fichier ignoré, jamais publié : « " + entry->name + " » " + entry->reason),
                  1)
            << entry->name << " " << testing::PrintToString(lines);
        EXPECT_TRUE(fs::exists(fs::symlink_status(incoming() / entry->name))) << entry->name << " is left where it is";
    }
    EXPECT_EQ(files_under(incoming() / "Relais").size(), 1u) << "only the real picture is archived";
}

TEST_F(HostileFolder, LinksInPlaceOfWhatTheStreamWritesAreRefusedNeverWrittenThrough) {
    const std::string odd = "x;touch${IFS}pwned;.jpg";
    struct Case {
        const char* what;
        std::string picture_name;
        std::function<void(FtpProfile&)> prepare;
        std::vector<std::string> lines;  // each exactly once
    };
    const std::string in = incoming().string();
    const std::string station = station_.path().string();
    const Case cases[] = {
        {"the published list earlier versions kept, with the archive folder blocked by a file",
         odd,
         [&](FtpProfile&) {
             fs::create_symlink(home_ / ".bashrc", incoming() / ".vistamat-published");
             test::write_file(incoming() / "Relais", "a file where the archive folder should be");
         },
         {"FTP1: [ERREUR] Image non archivée : " + odd + " : « " + in + "/Relais » n'est pas un dossier"}},
        {"the station's state folder",
         odd,
         [&](FtpProfile&) {
             fs::remove_all(station_ / "state");
             fs::create_symlink(home_ / "elsewhere", station_ / "state");
         },
         {"FTP1: [ERREUR] Dossier d'état inutilisable, reprise après coupure impossible : « " + station +
              "/state » est un lien symbolique : refusé",
          "FTP1: [ERREUR] Image non mémorisée comme publiée : " + odd + " : « " + station +
              "/state » est un lien symbolique : refusé"}},
        {"the list of pictures archived in place",
         "p.jpg",
         [&](FtpProfile& p) {
             p.FtpNom = "";
             fs::create_symlink(home_ / ".bashrc", incoming() / ".vistamat-archive");
         },
         {"FTP1: [ERREUR] Image non archivée : p.jpg : « " + in + "/.vistamat-archive » est un lien symbolique : refusé"}},
        {"the archive folder",
         "p.jpg",
         [&](FtpProfile&) { fs::create_symlink(home_ / "elsewhere", incoming() / "Relais"); },
         {"FTP1: [ERREUR] Image non archivée : p.jpg : « " + in + "/Relais » est un lien symbolique : refusé"}},
        {"the preview copy",
         "p.jpg",
         [&](FtpProfile&) {
             fs::create_directories(station_ / "LastImage");
             fs::create_symlink(home_ / ".bashrc", station_ / "LastImage" / "Ftp1.jpg");
         },
         {"FTP1: [ERREUR] Aperçu non écrit : « " + station + "/LastImage/Ftp1.jpg » est un lien symbolique : refusé"}},
        {"the preview folder",
         "p.jpg",
         [&](FtpProfile&) { fs::create_symlink(home_ / "elsewhere", station_ / "LastImage"); },
         {"FTP1: [ERREUR] Aperçu non écrit : « " + station + "/LastImage » est un lien symbolique : refusé"}},
        {"the on-air picture",
         "p.jpg",
         [&](FtpProfile&) {
             fs::remove(station_ / "Status" / "OnAir.gif");
             fs::create_symlink(home_ / ".ssh" / "id_ed25519", station_ / "Status" / "OnAir.gif");
         },
         {"FTP1: [STATUS] OnAir.gif : non publiée, « " + station +
          "/Status/OnAir.gif » est un lien symbolique : refusé"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(incoming())) fs::remove_all(entry.path());
        fs::remove_all(station_ / "LastImage");
        fs::remove_all(station_ / "state");
        FtpProfile p = profile();
        c.prepare(p);
        test::write_file(incoming() / c.picture_name, picture(c.what));

        const auto lines = run(p, 1);

        EXPECT_TRUE(test::file_holds(server_.root() / "sstv" / "image1.jpg", picture(c.what)));
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const auto& l) { return l.starts_with("FTP1: [OK] Image envoyée"); }),
                  1)
            << "published once, not again and again: " << testing::PrintToString(lines);
        for (const auto& line : c.lines) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << testing::PrintToString(lines);
        }
        expect_nothing_leaked();
    }
}

// Names Windows refuses: line breaks and control characters, which could
// forge a log line or retitle a terminal, and bytes that are not UTF-8, as
// a Latin-1 decoder writes them.
TEST_F(HostileFolder, NamesOnlyPosixTakesArePublishedAndArchivedUnderTheirOwnNames) {
    expect_published_and_archived({
        "a\n2026-01-01 00:00:00 FTP1: [OK] Image envoyée : forged.jpg",
        "carriage\rreturn.jpg",
        "escape\x1B]0;retitled\x07.jpg",
        "latin1 caf\xE9.jpg",
    });
}

}  // namespace
}  // namespace vistamat

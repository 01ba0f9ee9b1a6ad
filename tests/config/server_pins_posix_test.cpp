// The pin file as POSIX protects it: modes, FIFOs, links and other accounts.

#include "config/server_pins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::TempDir;

// Two different 32-byte fingerprints in the form pins are kept in: upper-case hex pairs joined by
// colons.
const std::string KEY_A = "3A:5F:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:01:23:45:67:89:AB:CD:EF:10:32:54:76:98:BA";
const std::string KEY_B = "B0:B1:B2:B3:B4:B5:B6:B7:B8:B9:BA:BB:BC:BD:BE:BF:C0:C1:C2:C3:C4:C5:C6:C7:C8:C9:CA:CB:CC:CD:CE:CF";

// Follows symbolic links, so for a link it tells about the file pointed at. A failed call marks
// the test failed but goes on, with a zeroed result.
struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

class PosixPinFile : public ::testing::Test {
protected:
    TempDir home_;
    // Built from home_, so it has to be declared after it. None of the folders below home_ exist
    // yet; a test either makes them itself or leaves that to trust.
    PinFile file_{home_ / ".local" / "share" / "vistamat" / "pinned-servers.txt"};
};

TEST_F(PosixPinFile, MadePrivateInPrivateFolders) {
    ASSERT_TRUE(file_.trust("nas.local:21", KEY_A).ok());
    // The mask 07777 keeps the setuid, setgid and sticky bits as well, so a stray special bit
    // would fail the comparison too.
    EXPECT_EQ(stat_of(file_.path()).st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(file_.path().parent_path()).st_mode & 07777, 0700u);
    // The outermost folder trust had to make is checked too: private modes must go to the parents
    // made on the way, not just to the last one.
    EXPECT_EQ(stat_of(home_ / ".local").st_mode & 07777, 0700u);
}

TEST_F(PosixPinFile, ReplacementTightensAHandMadeFilesMode) {
    std::filesystem::create_directories(file_.path().parent_path());
    test::write_file(file_.path(), "# à la main\npi.local:21 " + KEY_B + "\n");
    ::chmod(file_.path().c_str(), 0644);
    // The inode number tells the two ways of writing apart: writing in place keeps it, while a new
    // file renamed over the old one exists beside it for a moment and so must have another.
    const ino_t before = stat_of(file_.path()).st_ino;

    ASSERT_TRUE(file_.trust("nas.local:21", KEY_A).ok());
    EXPECT_NE(stat_of(file_.path()).st_ino, before) << "written beside and renamed over, never in place";
    EXPECT_EQ(stat_of(file_.path()).st_mode & 07777, 0600u);
}

TEST_F(PosixPinFile, FifoIsRefusedAtOnceAndNeverReplaced) {
    std::filesystem::create_directories(file_.path().parent_path());
    ASSERT_EQ(::mkfifo(file_.path().c_str(), 0600), 0);
    // A reader of a FIFO would wait for a writer for ever.
    auto loading = std::async(std::launch::async, [&] { return file_.load(); });
    // Loading runs on a thread of its own so that the wait can have a limit: a load that opened
    // the FIFO in the ordinary blocking way would not be ready after ten seconds.
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto loaded = loading.get();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "fichier des certificats approuvés refusé : « " + file_.path().string() +
                                  " » n'est pas un fichier ordinaire");
    EXPECT_FALSE(file_.trust("nas.local:21", KEY_A).ok()) << "never replaced blind";
}

// What a pin file may be that a key file may not: the pins are no secret.
TEST_F(PosixPinFile, ReadableByOtherAccountsIsNoReasonToRefuseIt) {
    const auto folder = file_.path().parent_path();
    std::filesystem::create_directories(folder);
    test::write_file(file_.path(), "nas.local:21 " + KEY_A + "\n");
    // The modes 0644 and 0755 let others read but not write. Only write access for others is a
    // reason to refuse, as the cases of LoosePinFile below show.
    ASSERT_EQ(::chmod(file_.path().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    auto loaded = file_.load();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().find("nas.local:21"), KEY_A);
}

// A pin admits a server no authority vouches for: a pin file another account
// could have changed, or that is not the file it seems, is refused as a
// whole, by load and by every change, and left exactly as it was.
TEST(LoosePinFile, RefusedByLoadAndLeftUnchangedByTrustAndForget) {
    namespace fs = std::filesystem;
    // Only root may give a file away with chown, so the two ownership cases are skipped for an
    // ordinary account.
    const bool root = ::geteuid() == 0;
    // One way to spoil a good pin file: cause does the damage, said builds the end of the message
    // expected for it. Both get the path when called, as each case runs in fresh folders.
    struct Trouble {
        const char* name;
        bool needs_root;  // only root can give a file to another account
        // The second path lies in another temporary folder and is free; only the symbolic link
        // case uses it, to put the real file there.
        std::function<void(const fs::path& file, const fs::path& elsewhere)> cause;
        // The message after "fichier des certificats approuvés refusé : ".
        std::function<std::string(const fs::path& file)> said;
    };
    // The said functions below hold this by reference, so it has to outlive the table.
    const auto in_quotes = [](const fs::path& path) { return "« " + path.string() + " »"; };
    const Trouble troubles[] = {
        {"symbolic link", false,
         [](const fs::path& file, const fs::path& elsewhere) {
             // The file itself moves away and a link takes its name. Reading by the old name still
             // gives the same pins, so only a check for the link can refuse it. rename works only
             // within one file system, so both temporary folders must share one.
             fs::rename(file, elsewhere);
             fs::create_symlink(elsewhere, file);
         },
         [&](const fs::path& file) {
             return in_quotes(file) + " est un lien symbolique ; mettez le fichier lui-même à sa place";
         }},
        {"file writable by its group", false, [](const fs::path& file, auto&) { ::chmod(file.c_str(), 0620); },
         [&](const fs::path& file) {
             // Here the mode is 0620: the group may write but not read, which is enough to be
             // refused. The advice names the file's own path, ready to paste.
             return in_quotes(file) + " est modifiable par d'autres comptes ; corrigez avec « chmod 600 " + file.string() +
                    " »";
         }},
        {"file writable by anyone", false, [](const fs::path& file, auto&) { ::chmod(file.c_str(), 0606); },
         [&](const fs::path& file) {
             // The mode 0606 leaves the group without rights and opens the file to everyone else,
             // so a check of the group bits alone would miss it.
             return in_quotes(file) + " est modifiable par d'autres comptes ; corrigez avec « chmod 600 " + file.string() +
                    " »";
         }},
        {"folder writable by anyone", false,
         [](const fs::path& file, auto&) { ::chmod(file.parent_path().c_str(), 0703); },
         [&](const fs::path& file) {
             // Whoever can write to a folder can swap the files in it, whatever their own modes.
             // The file stays at 0600 here, so the refusal can come only from the folder, and the
             // advice is 700 for the folder, not 600.
             return "son dossier " + in_quotes(file.parent_path()) +
                    " est modifiable par d'autres comptes ; corrigez avec « chmod 700 " + file.parent_path().string() +
                    " »";
         }},
        {"folder writable by its group", false,
         [](const fs::path& file, auto&) { ::chmod(file.parent_path().c_str(), 0770); },
         [&](const fs::path& file) {
             // With 0770 the folder is open to its group alone, the counterpart of 0703 above.
             return "son dossier " + in_quotes(file.parent_path()) +
                    " est modifiable par d'autres comptes ; corrigez avec « chmod 700 " + file.parent_path().string() +
                    " »";
         }},
        {"file of another account", true, [](const fs::path& file, auto&) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
         [&](const fs::path& file) { return in_quotes(file) + " appartient à un autre compte (uid 65534)"; }},
        {"folder of another account", true,
         [](const fs::path& file, auto&) { ASSERT_EQ(::chown(file.parent_path().c_str(), 65534, 65534), 0); },
         [&](const fs::path& file) {
             // Unlike the message for the file, this one doesn't give the uid.
             return "son dossier " + in_quotes(file.parent_path()) + " appartient à un autre compte";
         }},
    };
    for (const Trouble& trouble : troubles) {
        SCOPED_TRACE(trouble.name);
        if (trouble.needs_root && !root) continue;
        // New folders for each case, so the damage of one can't reach the next.
        TempDir home, elsewhere;
        const PinFile pins(home / "vistamat" / "pinned-servers.txt");
        // Trust makes a sound file in a private folder first. The trouble caused next is then the
        // only thing wrong, and the pin gives forget something it could remove.
        ASSERT_TRUE(pins.trust("nas.local:21", KEY_A).ok());
        const fs::path real = elsewhere / "pinned-servers.txt";
        trouble.cause(pins.path(), real);
        // Through a link, what it points at.
        const std::string before = test::read_file(pins.path());
        // For the link case this is the mode of the real file, since stat_of follows links.
        const auto mode_before = stat_of(pins.path()).st_mode;
        // One text for the three calls below: load, trust and forget must refuse with the same
        // reason.
        const std::string expected = "fichier des certificats approuvés refusé : " + trouble.said(pins.path());

        const auto loaded = pins.load();
        ASSERT_FALSE(loaded.ok()) << "a pin was read from it";
        EXPECT_EQ(loaded.error(), expected);
        // Adding a new server and forgetting a known one would both change the file if they went
        // through, so the comparison of contents below means something.
        const auto trusted = pins.trust("pi.local:21", KEY_B);
        ASSERT_FALSE(trusted.ok());
        EXPECT_EQ(trusted.error(), expected);
        const auto forgotten = pins.forget("nas.local:21");
        ASSERT_FALSE(forgotten.ok());
        EXPECT_EQ(forgotten.error(), expected);

        EXPECT_EQ(test::read_file(pins.path()), before);
        EXPECT_EQ(stat_of(pins.path()).st_mode, mode_before);
        // Only the link case puts a file at the second path. There both sides are true; in the
        // other cases both are false, so a file that turned into a link would fail as well.
        EXPECT_EQ(fs::is_symlink(pins.path()), fs::exists(real)) << "a link stays a link to the same file";
        // Counts the entries beside the pin file, itself or its link included. The real file
        // behind a link lies in the other folder and doesn't count.
        const auto left = std::distance(fs::directory_iterator(pins.path().parent_path()), fs::directory_iterator());
        EXPECT_EQ(left, 1) << "no temporary file left behind";
    }
}

}  // namespace
}  // namespace vistamat

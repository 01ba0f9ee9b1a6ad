// The password key in every kind of trouble, and Config.xml or the key as
// files that are not files: no password is ever lost, nothing hangs. The
// key is a file of POSIX's; FIFOs, devices and accounts are POSIX's too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "config/config_xml.hpp"
#include "support/config_printer.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace vistamat {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Two slots with a password around one without, so that a kept password can be told from an absent
// one; the ü takes the text beyond ASCII.
Config station_config() {
    Config config;
    config.FTP1.FtpNom = "Nord";
    config.FTP1.FtpPassw = "alpha";
    config.FTP2.FtpNom = "Sans mot de passe";
    config.FTP3.FtpNom = "Sud";
    config.FTP3.FtpPassw = "gamma ü";
    return config;
}

std::string read_text(const fs::path& path) {
    auto text = read_whole_file(path);
    return text ? text.value() : std::string();
}

// One way of spoiling the key. Both functions get the same two paths; put_back serves as undo
// where the file was removed or replaced, while the two loose rows just restore the permission
// bits.
struct KeyTrouble {
    const char* name;
    // Done to the key, whose copy is in `safe`; `undo` puts it right again.
    std::function<void(const fs::path& key, const fs::path& safe)> cause;
    std::function<void(const fs::path& key, const fs::path& safe)> undo;
    const char* said;  // part of what open() gives as the reason
};

// Removing first matters for the symlink row: remove takes the link and not the file it points to,
// and copy_file then finds nothing in its way. The mode is set to 0600 because a key open to
// others is refused.
void put_back(const fs::path& key, const fs::path& safe) {
    fs::remove(key);
    fs::copy_file(safe, key);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
}

// The mode is closed so that the vault complains about the bytes, not about the permissions.
void write_raw(const fs::path& key, const std::string& bytes) {
    fs::remove(key);
    test::write_file(key, bytes);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(KeyTroubleTable, NoPasswordIsLostWhateverHappensToTheKey) {
    // The row with another key has the right 32 bytes and so fails when a password is opened with
    // it. The symlink row leads to the very key that sealed the passwords and is still refused.
    const std::vector<KeyTrouble> troubles = {
        {"missing", [](auto& key, auto&) { fs::remove(key); }, put_back, "clé de mots de passe absente"},
        {"empty", [](auto& key, auto&) { write_raw(key, ""); }, put_back, "fait 0 octets au lieu de 32"},
        {"short", [](auto& key, auto& safe) { write_raw(key, read_text(safe).substr(0, 16)); }, put_back,
         "fait 16 octets au lieu de 32"},
        {"damaged", [](auto& key, auto&) { write_raw(key, "pas une clé\n"); }, put_back, "clé de mots de passe abîmée"},
        {"another key",
         [](auto& key, auto&) { write_raw(key, std::string(32, '\x5A')); }, put_back, "ne l'ouvre pas"},
        {"loose mode", [](auto& key, auto&) { fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add); },
         [](auto& key, auto&) { fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write); }, "corrigez avec « chmod 600 "},
        {"loose folder", [](auto& key, auto&) { fs::permissions(key.parent_path(), fs::perms::others_write, fs::perm_options::add); },
         [](auto& key, auto&) { fs::permissions(key.parent_path(), fs::perms::owner_all); }, "corrigez avec « chmod 700 "},
        {"symlink",
         [](auto& key, auto& safe) {
             fs::remove(key);
             fs::create_symlink(safe, key);
         },
         put_back, "est un lien symbolique"},
    };
    for (const KeyTrouble& trouble : troubles) {
        SCOPED_TRACE(trouble.name);
        // New folders for each row, so that no trouble spills into the next; the copy lies outside
        // the key's folder, whose own mode one row changes.
        TempDir home, station, elsewhere;
        const fs::path key = home / "vistamat" / "password.key";
        const fs::path safe = elsewhere / "password.key";
        const PasswordVault vault(key);
        ASSERT_TRUE(write_config(station.path(), station_config(), vault).ok());
        // The save above made the key, so there is one to copy, and it must be copied before cause
        // spoils it.
        fs::copy_file(key, safe);

        trouble.cause(key, safe);
        const Config loaded = config_from_xml(read_text(station / "Config.xml"), vault);
        EXPECT_TRUE(loaded.FTP1.password_unreadable());
        EXPECT_TRUE(loaded.FTP3.password_unreadable());
        EXPECT_FALSE(loaded.FTP2.password_unreadable()) << "an empty password has nothing to open";
        const auto reason = vault.open(loaded.FTP1.unreadable_password);
        ASSERT_FALSE(reason.ok());
        EXPECT_NE(reason.error().find(trouble.said), std::string::npos) << reason.error();

        // An ordinary save, of another field: the stored texts go back as
        // they were, and no key is needed for it.
        Config edited = loaded;
        edited.FTP2.FtpNom = "Relais";
        const auto saved = write_config(station.path(), edited, vault);
        ASSERT_TRUE(saved.ok()) << saved.error();
        const std::string after = read_text(station / "Config.xml");
        for (const FtpProfile* profile : {&loaded.FTP1, &loaded.FTP3}) {
            EXPECT_NE(after.find("<FtpPassw>" + profile->unreadable_password + "</FtpPassw>"), std::string::npos) << after;
        }

        trouble.undo(key, safe);
        // Read from the text saved while the key was in trouble, not from the first one: this
        // shows that the save in between lost nothing.
        const Config again = config_from_xml(after, vault);
        EXPECT_EQ(again.FTP1.FtpPassw, "alpha");
        EXPECT_EQ(again.FTP3.FtpPassw, "gamma ü");
        EXPECT_EQ(again.FTP2.FtpNom, "Relais");
        EXPECT_FALSE(again.FTP1.password_unreadable());
    }
}

TEST(KeyTroubleTable, ANewPasswordIsNotProtectedWithAKeyOthersCouldHaveRead) {
    TempDir home, station;
    const fs::path key = home / "vistamat" / "password.key";
    const PasswordVault vault(key);
    ASSERT_TRUE(write_config(station.path(), station_config(), vault).ok());
    const std::string before = read_text(station / "Config.xml");
    fs::permissions(key, fs::perms::others_read, fs::perm_options::add);

    Config edited = config_from_xml(before, vault);
    // The passwords of FTP1 and FTP3 could go back as stored without a key; the new one needs
    // protecting, and that alone fails the whole save.
    edited.FTP2.FtpPassw = "nouveau";
    const auto saved = write_config(station.path(), edited, vault);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "clé de mots de passe refusée : « " + key.string() +
                                 " » est accessible à d'autres comptes ; corrigez avec « chmod 600 " + key.string() + " »");
    EXPECT_EQ(read_text(station / "Config.xml"), before) << "nothing written";
}

TEST(KeyTroubleTable, TypingANewPasswordReplacesTheUnreadableOne) {
    TempDir home, station;
    const PasswordVault old_vault(home / "old" / "password.key");
    const PasswordVault new_vault(home / "new" / "password.key");
    ASSERT_TRUE(write_config(station.path(), station_config(), old_vault).ok());

    // No key exists yet at the new path, so both passwords load as unreadable texts. The save
    // below makes one for the typed password and passes the text of FTP3 through.
    Config loaded = config_from_xml(read_text(station / "Config.xml"), new_vault);
    ASSERT_TRUE(loaded.FTP1.password_unreadable());
    // What the settings field does once typed in.
    loaded.FTP1.FtpPassw = "typed";
    loaded.FTP1.unreadable_password.clear();
    ASSERT_TRUE(write_config(station.path(), loaded, new_vault).ok());
    const Config again = config_from_xml(read_text(station / "Config.xml"), new_vault);
    EXPECT_EQ(again.FTP1.FtpPassw, "typed");
    EXPECT_TRUE(again.FTP3.password_unreadable()) << "the other one still waits for its key";
}

// Run in a child under a user id that has no account entry.
int as_user_without_account(const std::function<bool()>& work) {
    // In a child, because root cannot take setuid back and the tests that follow would suffer. The
    // exit code answers: 0 when work returned true, 1 when it returned false, 2 when the ids could
    // not be changed; the parent gives 3 for a child that did not exit normally.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is given up, so is the right to change the group.
        // The child leaves by _exit, which skips the exit handlers inherited from the test
        // process.
        const bool dropped = ::setgid(54321) == 0 && ::setuid(54321) == 0;
        ::_exit(dropped ? (work() ? 0 : 1) : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(SaveWithoutAccount, NeedsTheAccountOnlyForAPasswordToProtect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without an account entry";
    TempDir station;
    // Root made the folder, so it is opened to all for the other user to save in it.
    fs::permissions(station.path(), fs::perms::all);
    Config config;
    config.FTP1.FtpNom = "Nord";
    EXPECT_EQ(as_user_without_account([&] { return write_config(station.path(), config).ok(); }), 0);
    EXPECT_EQ(load_config(station.path()).FTP1.FtpNom, "Nord");

    config.FTP1.FtpPassw = "secret";
    EXPECT_EQ(as_user_without_account([&] {
                  // Turned round: true, and so exit code 0, stands for a save refused with exactly
                  // this message.
                  const auto saved = write_config(station.path(), config);
                  return !saved.ok() && saved.error() == "compte utilisateur introuvable";
              }),
              0);
}

// Gives load_config's answer, or nothing if it did not come within 10 s.
std::optional<Config> load_within_limit(const fs::path& folder) {
    // launch::async forces a thread of its own; a deferred call would not start before get(), and
    // wait_for could not time it.
    auto loading = std::async(std::launch::async, [folder] { return load_config(folder); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The thread cannot be taken back; the test has failed anyway.
        ADD_FAILURE() << "load_config still waits after 10 s";
        // Returning would hang, since the destructor of a future from std::async waits for its
        // thread.
        std::abort();
    }
    return loading.get();
}

TEST(ConfigFileThatIsNoFile, FifoAndDeviceReadAsNoConfigAtOnce) {
    TempDir fifo, zero;
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and /dev/zero
    // below never comes to an end, so a plain open and read would hang on either.
    ASSERT_EQ(::mkfifo((fifo / "Config.xml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero / "Config.xml");
    for (const fs::path& station : {fifo.path(), zero.path()}) {
        EXPECT_EQ(load_within_limit(station), Config{}) << station;
    }
}

TEST(KeyFileThatIsNoFile, RefusedAtOnce) {
    TempDir home;
    const fs::path key = home / "vistamat" / "password.key";
    const PasswordVault vault(key);
    // Sealed while the key is still a regular file, so that open() below has a genuine text to
    // fail on.
    auto sealed = vault.protect("pw");
    ASSERT_TRUE(sealed.ok());
    fs::remove(key);
    ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] { return vault.open(sealed.value()); });
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto opened = opening.get();
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find("n'est pas un fichier ordinaire"), std::string::npos) << opened.error();
    EXPECT_FALSE(vault.protect("other").ok()) << "never replaced";
}

}  // namespace
}  // namespace vistamat

// Config.xml and its password key as POSIX protects them: permission bits,
// another account, symbolic links, a key file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "config/config_xml.hpp"
#include "support/config_printer.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace vistamat {
namespace {

using test::TempDir;

class ConfigFilePermissions : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile here;
    // after a failure the caller goes on with an empty string.
    std::string document(const Config& config) const {
        auto text = config_to_xml(config, vault_);
        EXPECT_TRUE(text) << text.error();
        return text ? text.value() : std::string();
    }

    // dir_ has to come before vault_: members are built in the order they are declared, and the
    // key's path is made from dir_.
    TempDir dir_;
    PasswordVault vault_{dir_ / "keys" / "password.key"};
};

TEST_F(ConfigFilePermissions, PasswordsUnderAnotherKeyAreKeptAsStored) {
    Config config;
    config.FTP1.FtpPassw = "s3cr&t <pass>";
    config.FTP2.FtpPassw = "s3cr&t <pass>";
    config.FTP3.FtpPassw = "vistamat:v1:";  // a password that looks like the mark
    const std::string text = document(config);

    // Another account's key opens none of them, and keeps each as stored.
    const PasswordVault stranger(dir_ / "other.key");
    // Protecting something first gives the stranger a key of its own, so that what follows tests a
    // wrong key and not a missing one.
    ASSERT_TRUE(stranger.protect("its own").ok());
    const Config seen_by_stranger = config_from_xml(text, stranger);
    for (int slot = 1; slot <= 3; ++slot) {
        const FtpProfile& profile = seen_by_stranger.profile(Slot(slot));
        EXPECT_TRUE(profile.password_unreadable()) << slot;
        EXPECT_TRUE(profile.unreadable_password.starts_with(PROTECTED_PASSWORD_MARK)) << slot;
        EXPECT_NE(text.find("<FtpPassw>" + profile.unreadable_password + "</FtpPassw>"), std::string::npos) << slot;
    }
    // The stranger's key works but must not seal these texts again: its document, read with
    // vault_, has to give the three original passwords back.
    auto written_by_stranger = config_to_xml(seen_by_stranger, stranger);
    ASSERT_TRUE(written_by_stranger.ok());
    EXPECT_EQ(config_from_xml(written_by_stranger.value(), vault_), config) << "and writes them back for their key";
}

TEST_F(ConfigFilePermissions, WriteConfigReplacesConfigXmlWithAnOwnerOnlyFile) {
    TempDir elsewhere;
    test::CurrentDir here(elsewhere.path());
    Config config;
    config.FTP2.FtpNom = "Relais";
    config.FTP2.FtpPassw = "pw";

    ASSERT_TRUE(write_config(dir_.path(), Config{}, vault_));
    ASSERT_TRUE(write_config(dir_.path(), config, vault_));
    EXPECT_EQ(config_from_xml(test::read_file(dir_ / "Config.xml"), vault_), config);

    struct stat info {};
    ASSERT_EQ(::stat((dir_ / "Config.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The iterator does not go into subfolders, so the key inside keys is not counted: one file
    // and one folder make 2, and a temporary left behind would make 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2) << "Config.xml and keys only";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "nothing in the current folder";
}

TEST_F(ConfigFilePermissions, UnwritableConfigIsReportedWithTheSystemErrorAndLeftAlone) {
    struct Case {
        const char* name;
        bool existing;
        mode_t file_mode;
        mode_t folder_mode;
    };
    // The first case needs a look at the file itself: POSIX lets a rename replace a read-only file
    // in a writable folder, so a save that relied on the folder alone would succeed. In the two
    // others the folder's missing write bit decides, even when the file is writable.
    const Case cases[] = {
        {"read-only file", true, 0444, 0755},
        {"read-only folder, writable file", true, 0644, 0555},
        {"read-only folder, no file yet", false, 0, 0555},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto folder = dir / "station";
        std::filesystem::create_directory(folder);
        if (c.existing) {
            test::write_file(folder / "Config.xml", "ancien");
            test::give_to_unprivileged_user(folder / "Config.xml");
            ::chmod((folder / "Config.xml").c_str(), c.file_mode);
        }
        test::give_to_unprivileged_user(folder);
        ::chmod(folder.c_str(), c.folder_mode);
        ::chmod(dir.path().c_str(), 0755);

        // Run without privileges because root passes over permission bits and the save would
        // succeed.
        const std::string error = test::run_unprivileged([&] {
            // An empty Config has no password to protect, so the key path plays no part and the
            // error comes from writing Config.xml.
            auto saved = write_config(folder, Config{}, PasswordVault(folder / "unused.key"));
            return saved ? std::string("saved") : saved.error();
        });
        EXPECT_EQ(error, "Permission denied (os error 13)") << c.name;
        if (c.existing) {
            EXPECT_EQ(test::read_file(folder / "Config.xml"), "ancien") << c.name;
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / "Config.xml")) << c.name;
        }
    }
}

// Someone who can write the station folder must not choose, by a link,
// which of the owner's files a save replaces.
TEST_F(ConfigFilePermissions, LinkInPlaceOfConfigXmlIsRefusedAndItsTargetLeftAlone) {
    TempDir elsewhere;
    test::write_file(elsewhere / ".bashrc", "# login script\n");
    std::filesystem::create_symlink(elsewhere / ".bashrc", dir_ / "Config.xml");

    const auto saved = write_config(dir_.path(), Config{}, vault_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "« " + (dir_ / "Config.xml").string() + " » est un lien symbolique : refusé");
    EXPECT_EQ(test::read_file(elsewhere / ".bashrc"), "# login script\n");
    // Replacing the link by a regular file would not do either.
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "Config.xml"));
}

TEST_F(ConfigFilePermissions, UnusableKeyFailsTheSaveWithoutTouchingTheFile) {
    test::write_file(dir_ / "Config.xml", "ancien");
    std::filesystem::create_directories(vault_.key_file().parent_path());
    // Ten bytes, where a key has 32. The folder is made by hand because no password has been
    // protected yet.
    test::write_file(vault_.key_file(), "trop court");

    Config config;
    config.FTP1.FtpPassw = "pw";
    const auto saved = write_config(dir_.path(), config, vault_);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(vault_.key_file().string()), std::string::npos) << saved.error();
    EXPECT_EQ(test::read_file(dir_ / "Config.xml"), "ancien");
    // The save must not get through by making a fresh key over the bad one.
    EXPECT_EQ(test::read_file(vault_.key_file()), "trop court");
}

}  // namespace
}  // namespace vistamat

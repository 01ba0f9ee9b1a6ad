// Passwords and Config.xml on every system: what another system protected
// is kept as it was, a Config.xml that is no usable file is no config, and
// a save clears what killed saves left.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "config/config_xml.hpp"
#include "support/config_printer.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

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

TEST(KeyTroubleTable, APasswordProtectedOnTheOtherSystemIsKeptAsStored) {
    TempDir home, station;
    const PasswordVault vault(home / "vistamat" / "password.key");
    const std::string other(PROTECTED_PASSWORD_MARK == KEY_FILE_PASSWORD_MARK ? DPAPI_PASSWORD_MARK
                                                                               : KEY_FILE_PASSWORD_MARK);
    const std::string foreign = other + "AQAAANCMnd8BFdERjHoAwE/Cl+s=";
    // As the settings hold it after loading a Config.xml written there.
    Config config = station_config();
    config.FTP1.FtpPassw.clear();
    config.FTP1.unreadable_password = foreign;
    ASSERT_TRUE(write_config(station.path(), config, vault).ok());

    const Config loaded = config_from_xml(read_text(station / "Config.xml"), vault);
    EXPECT_TRUE(loaded.FTP1.password_unreadable());
    EXPECT_EQ(loaded.FTP1.unreadable_password, foreign);
    EXPECT_EQ(loaded.FTP3.FtpPassw, "gamma ü") << "this system's own still opens";
    const auto reason = vault.open(foreign);
    ASSERT_FALSE(reason.ok());
    EXPECT_NE(reason.error().find("mot de passe protégé"), std::string::npos) << reason.error();

    Config edited = loaded;
    edited.FTP2.FtpNom = "Relais";
    ASSERT_TRUE(write_config(station.path(), edited, vault).ok());
    EXPECT_NE(read_text(station / "Config.xml").find("<FtpPassw>" + foreign + "</FtpPassw>"), std::string::npos);
}

// Gives load_config's answer, or nothing if it did not come within 10 s.
std::optional<Config> load_within_limit(const fs::path& folder) {
    auto loading = std::async(std::launch::async, [folder] { return load_config(folder); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The thread cannot be taken back; the test has failed anyway.
        ADD_FAILURE() << "load_config still waits after 10 s";
        std::abort();
    }
    return loading.get();
}

TEST(ConfigFileThatIsNoFile, HugeFileAndFolderReadAsNoConfigAtOnce) {
    TempDir huge, folder;
    // Sparse where the file system can: the size without the disk.
    test::write_file(huge / "Config.xml", "");
    fs::resize_file(huge / "Config.xml", static_cast<std::uintmax_t>(CONFIG_SIZE_LIMIT) + 1);
    fs::create_directory(folder / "Config.xml");
    for (const fs::path& station : {huge.path(), folder.path()}) {
        EXPECT_EQ(load_within_limit(station), Config{}) << path_text(station);
    }
}

TEST(StaleTemporaries, ASuccessfulSaveRemovesThoseOfSavesKilledHalfWay) {
    TempDir station, home;
    const PasswordVault vault(home / "password.key");
    const std::vector<std::string> stale = {".Config.xml.a1B2c3", ".Config.xml.ZZZZZZ"};
    const std::vector<std::string> kept = {".Config.xml.notours", "Config.xml.a1B2c3", ".Other.xml.a1B2c3"};
    for (const auto& name : stale) test::write_file(station / name, "<Config><FTP1>");
    for (const auto& name : kept) test::write_file(station / name, "keep");
    fs::create_directory(station / ".Config.xml.dir123");

    ASSERT_TRUE(write_config(station.path(), station_config(), vault).ok());
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(station / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(station / name)) << name;
    EXPECT_TRUE(fs::is_directory(station / ".Config.xml.dir123"));
}

}  // namespace
}  // namespace vistamat

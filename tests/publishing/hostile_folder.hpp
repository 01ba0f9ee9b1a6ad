#pragma once

// A station whose folders hold what others put there, beside an account
// whose own files nothing may read or write, for hostile_folder_test.cpp
// and, for the links, FIFOs and names only POSIX can make,
// hostile_folder_posix_test.cpp: one fixture, so that both files' tests
// are one suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat::test {

class HostileFolder : public ::testing::Test {
protected:
    static constexpr std::string_view SECRET = "-----BEGIN OPENSSH PRIVATE KEY----- not for the web";
    static constexpr std::string_view LOGIN_SCRIPT = "# the owner's login script\n";

    static std::string picture(std::string_view label) { return "\xFF\xD8 " + std::string(label) + "\xFF\xD9"; }

    // Every file under `root`, with its content.
    static std::map<std::string, std::string> files_under(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_symlink()) {
                files[path_text(fs::relative(entry.path(), root))] = "-> " + path_text(fs::read_symlink(entry.path()));
            } else if (entry.is_regular_file()) {
                files[path_text(fs::relative(entry.path(), root))] = test::read_file(entry.path());
            }
        }
        return files;
    }

    HostileFolder() {
        namespace fs = std::filesystem;
        fs::create_directories(station_ / "Status");
        test::write_file(station_ / "Status" / "OnAir.gif", "GIF89a on air");
        test::write_file(station_ / "Status" / "OffAir.gif", "GIF89a off air");
        test::write_file(station_ / "Config.xml", "<FtpPassw>the station's password</FtpPassw>");
        fs::create_directories(incoming());
        fs::create_directories(server_.root() / "sstv");
        // The account's own files, which nothing here may read or write.
        fs::create_directories(home_ / ".ssh");
        test::write_file(home_ / ".ssh" / "id_ed25519", SECRET);
        test::write_file(home_ / ".bashrc", LOGIN_SCRIPT);
        fs::create_directories(home_ / "elsewhere");
        home_before_ = files_under(home_.path());
    }

    std::filesystem::path incoming() const { return station_ / "incoming"; }

    FtpProfile profile() const {
        return test::loopback_profile(server_.port(), server_.user(), server_.password(), incoming());
    }

    // Runs one stream until `published` pictures went out and a few more
    // cycles passed (so that anything repeated would show), then stops it.
    std::vector<std::string> run(const FtpProfile& p, int published) {
        StreamHarness harness;
        harness.use_station(station_.path());
        harness.start(p, 1);
        harness.run();
        EXPECT_TRUE(harness.wait_for_line("FTP1: [OK] Image envoyée", published))
            << testing::PrintToString(harness.described());
        EXPECT_TRUE(harness.wait_for_cycles(5));
        harness.stop_and_join();
        return harness.described();
    }

    void expect_nothing_leaked() const {
        EXPECT_EQ(files_under(home_.path()), home_before_) << "nothing outside the station changes";
        for (const auto& [name, content] : files_under(server_.root())) {
            EXPECT_EQ(content.find(SECRET), std::string::npos) << name;
            EXPECT_EQ(content.find("password"), std::string::npos) << name;
            EXPECT_EQ(content.find(LOGIN_SCRIPT), std::string::npos) << name;
        }
    }

    // Drops a picture under each of `names`, one after the other, and
    // checks that each goes out once, said under its own name (bytes that
    // are not UTF-8 replaced), and is archived under a name the file
    // system takes.
    void expect_published_and_archived(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            test::write_file(incoming() / utf8_path(name), picture(name.substr(0, 8)));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }

        const auto lines = run(profile(), static_cast<int>(names.size()));

        for (const auto& name : names) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "FTP1: [OK] Image envoyée : " + utf8::replace_invalid(name)),
                      1)
                << name;
            EXPECT_FALSE(std::filesystem::exists(incoming() / utf8_path(name))) << "archived: " << name;
        }
        const auto archived = files_under(incoming() / "Relais");
        EXPECT_EQ(archived.size(), names.size());
        for (const auto& [name, content] : archived) EXPECT_LE(name.size(), 255u) << name;
        expect_nothing_leaked();
    }

    test::TempDir station_;
    test::TempDir home_;
    test::PyFtpServer server_;
    std::map<std::string, std::string> home_before_;
};

}  // namespace vistamat::test

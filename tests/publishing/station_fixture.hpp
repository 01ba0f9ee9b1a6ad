#pragma once

// A station folder as the program finds it at start, with a real FTP server
// on loopback, for publishing_test.cpp and, for what needs another account,
// modes or names only POSIX has, publishing_posix_test.cpp: one fixture, so
// that both files' tests are one suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "publishing/stream_harness.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "util/path_text.hpp"

namespace vistamat::test {

// The status pictures and the decoder's folder, with the process inside
// the station folder.
class StationTest : public ::testing::Test {
protected:
    static constexpr std::string_view ON_AIR = "GIF89a on air";
    static constexpr std::string_view OFF_AIR = "GIF89a off air";

    StationTest() : here_(station_.path()) {
        put_status_pictures();
        std::filesystem::create_directories(incoming());
        std::filesystem::create_directories(server_.root() / "sstv");
    }

    void put_status_pictures() {
        std::filesystem::create_directories(station_ / "Status");
        test::write_file(station_ / "Status" / "OnAir.gif", ON_AIR);
        test::write_file(station_ / "Status" / "OffAir.gif", OFF_AIR);
    }

    std::filesystem::path incoming() const { return station_ / "incoming"; }

    FtpProfile profile() const {
        return test::loopback_profile(server_.port(), server_.user(), server_.password(), incoming());
    }

    // Written one after the other so that their creation times differ: file
    // systems stamp them from a clock that ticks only every few milliseconds.
    void drop_pictures(int count, const std::string& prefix = "p") {
        for (int i = 1; i <= count; ++i) {
            test::write_file(incoming() / (prefix + std::to_string(i) + ".jpg"), picture(prefix, i));
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Start and end markers: a JPEG its decoder has finished.
    static std::string picture(const std::string& prefix, int i) {
        return "\xFF\xD8 " + prefix + std::to_string(i) + "\xFF\xD9";
    }

    std::vector<std::string> jpgs_in(const std::filesystem::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".jpg") names.push_back(path_text(entry.path().filename()));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir station_;
    test::CurrentDir here_;
    test::PyFtpServer server_;
    StreamHarness harness_;
};

}  // namespace vistamat::test

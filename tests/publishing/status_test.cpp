// The status picture that web pages show: whatever happens to an upload,
// the server's Status.gif is a whole picture.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "publishing/memory_ftp.hpp"
#include "publishing/stream_harness.hpp"
#include "support/temp_dir.hpp"
#include "util/path_text.hpp"

namespace vistamat {
namespace {

using test::FtpFault;

constexpr std::string_view ON_AIR = "GIF89a on air";
constexpr std::string_view OFF_AIR = "GIF89a off air";
constexpr std::string_view OLD_STATUS = "GIF89a left by the last run";

class StatusTest : public ::testing::Test {
protected:
    StatusTest() {
        std::filesystem::create_directories(station_ / "Status");
        std::filesystem::create_directories(station_ / "incoming");
        test::write_file(station_ / "Status" / "OnAir.gif", ON_AIR);
        test::write_file(station_ / "Status" / "OffAir.gif", OFF_AIR);
        harness_.use_station(station_.path());
    }

    // Runs a stream against `server` from its connection to its stop.
    std::vector<std::string> run_against(const test::MemoryFtp& server) {
        FtpProfile p;
        p.FtpActif = "true";
        p.FtpAdress = "127.0.0.1:" + std::to_string(server.port());
        p.FtpUser = "station";
        p.FtpPassw = "secret";
        p.FtpNom = "Relais";
        p.DossierLocal = path_text(station_ / "incoming");
        harness_.start(p, 1);
        harness_.run();
        EXPECT_TRUE(harness_.wait_for_line("FTP1: [STATUS] OnAir.gif"));
        on_air_ = server.files();
        harness_.stop_and_join();
        return harness_.described();
    }

    test::TempDir station_;
    test::StreamHarness harness_;
    std::map<std::string, std::string> on_air_;  // the server's files once on air
};

TEST_F(StatusTest, ServerThatRefusesToRenameOverAFileHasTheOldOneDeletedFirst) {
    test::MemoryFtp server({{"Status.gif", std::string(OLD_STATUS)}}, {},
                           test::MemoryFtpOptions{.renames_over_existing = false});
    const auto lines = run_against(server);

    EXPECT_EQ(on_air_, (std::map<std::string, std::string>{{"Status.gif", std::string(ON_AIR)}}));
    EXPECT_EQ(server.files(), (std::map<std::string, std::string>{{"Status.gif", std::string(OFF_AIR)}}));
    EXPECT_EQ(lines.back(), "FTP1: [STATUS] OffAir.gif");
    // Up under another name, then renamed over the old one once that is gone.
    const std::vector<std::string> upload{
        "CWD /",           "PASV",           "STOR Status.gif.ftp1.part", "RNFR Status.gif.ftp1.part",
        "RNTO Status.gif", "DELE Status.gif", "RNFR Status.gif.ftp1.part", "RNTO Status.gif"};
    std::vector<std::string> expected{"USER station", "PASS secret", "TYPE I"};
    for (int time = 0; time < 2; ++time) expected.insert(expected.end(), upload.begin(), upload.end());
    expected.push_back("QUIT");
    EXPECT_EQ(server.commands(), expected);
}

TEST_F(StatusTest, AnUploadCutShortLeavesTheLastWholePictureInPlace) {
    // The off-air upload never ends, as when the program quits while a slow
    // server takes it: the server has created the file, and no more.
    auto uploads = std::make_shared<int>(0);
    test::MemoryFtp server({{"Status.gif", std::string(OLD_STATUS)}}, [uploads](int, const std::string& command) {
        return command.starts_with("STOR Status.gif") && ++*uploads == 2 ? FtpFault::DropInUpload : FtpFault::None;
    });
    run_against(server);

    EXPECT_EQ(on_air_.at("Status.gif"), ON_AIR);
    EXPECT_EQ(server.files().at("Status.gif"), ON_AIR);
    EXPECT_EQ(*uploads, 2) << "the off-air upload was tried";
}

// How a status line is drawn comes with it: a picture the server refused is
// an error, whatever words the line starts with.
TEST_F(StatusTest, APictureTheServerRefusedIsAnErrorAndOneThatWentUpIsAStatus) {
    test::MemoryFtp server({}, [](int, const std::string& command) {
        return command.starts_with("STOR Status.gif") ? FtpFault::Refuse : FtpFault::None;
    });
    FtpProfile p;
    p.FtpActif = "true";
    p.FtpAdress = "127.0.0.1:" + std::to_string(server.port());
    p.FtpUser = "station";
    p.FtpPassw = "secret";
    p.DossierLocal = path_text(station_ / "incoming");
    harness_.start(p, 1);
    harness_.run();
    ASSERT_TRUE(harness_.wait_for_line("FTP1: [STATUS] OnAir.gif : non publiée, envoi refusé (553 refused)"));
    harness_.stop_and_join();
    std::vector<std::pair<std::string, Severity>> status_lines;
    for (const auto& event : harness_.events()) {
        const std::string text = test::log_text(event);
        if (text.starts_with("FTP1: [STATUS] ")) status_lines.emplace_back(text, *test::severity_of(event));
    }
    ASSERT_FALSE(status_lines.empty());
    for (const auto& [text, severity] : status_lines) EXPECT_EQ(severity, Severity::Error) << text;

    test::StreamHarness accepted;
    accepted.use_station(station_.path());
    test::MemoryFtp willing({}, {});
    p.FtpAdress = "127.0.0.1:" + std::to_string(willing.port());
    accepted.start(p, 1);
    accepted.run();
    ASSERT_TRUE(accepted.wait_for_line("FTP1: [STATUS] OnAir.gif"));
    accepted.stop_and_join();
    for (const auto& event : accepted.events()) {
        if (test::log_text(event).starts_with("FTP1: [STATUS] ")) {
            EXPECT_EQ(test::severity_of(event), Severity::Status);
        }
        if (test::log_text(event).starts_with("FTP1: [SUCCÈS] ")) {
            EXPECT_EQ(test::severity_of(event), Severity::Success);
        }
    }
}

}  // namespace
}  // namespace vistamat

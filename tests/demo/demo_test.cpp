// The demo's pieces, and one scripted run of it as `make demo` starts it.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "config/config_xml.hpp"
#include "support/ftp_server.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"
#include "toolkit/image_cache.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;

// The build defines both as string literals, so scripts and programs are found whatever folder the
// test is started from.
const std::string SOURCE_DIR = VISTAMAT_SOURCE_DIR;
const std::string BUILD_DIR = VISTAMAT_BUILD_DIR;

// In no particular order. Only names ending in exactly ".jpg" count, so a file under any other
// ending is passed over.
std::vector<std::filesystem::path> jpgs_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".jpg") found.push_back(entry.path());
    }
    return found;
}

// Processes whose command line mentions `text`, this test's own excepted.
int processes_mentioning(const std::string& text) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Processes are the entries of /proc with a name of digits only, the process id.
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
        // A process may end between the listing and this read. The stream then gives nothing and
        // the process isn't counted. Arguments are separated by NUL in cmdline, so the text is
        // found only within a single argument.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find(text) != std::string::npos) ++count;
    }
    return count;
}

TEST(DemoPieces, PictureSourceDropsWholeTestCards) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "incoming");
    {
        ChildProcess source({SOURCE_DIR + "/scripts/demo/pictures.sh", (dir / "incoming").string(), "1"}, {});
        // Two pictures show that the source goes on after its first.
        ASSERT_TRUE(eventually([&] { return jpgs_in(dir / "incoming").size() >= 2; }, 30s));
    }
    for (const auto& picture : jpgs_in(dir / "incoming")) {
        // A picture seen under its final name must decode, even the last one dropped before the
        // source ended: a file written in place could be caught half done.
        const auto image = toolkit::decode_jpeg(test::read_file(picture));
        ASSERT_TRUE(image) << picture << ": " << image.error();
        EXPECT_EQ(image.value().width, 320);
        EXPECT_EQ(image.value().height, 256);
    }
}

TEST(DemoPieces, StationConfigLoadsWithItsPasswordProtected) {
    test::TempDir dir;
    // The password has spaces and goes in as one argument, so it also shows that the tool doesn't
    // split it.
    const auto result = test::run_command({BUILD_DIR + "/vistamat_demo_config", dir.path().string(), "127.0.0.1:2121",
                                           "demo", "mot de passe", "/tmp/incoming"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string file = test::read_file(dir / "Config.xml");
    EXPECT_EQ(file.find("mot de passe"), std::string::npos);
    // The tool protected the password in its own process. This one finds the vault by itself, so
    // the password comes back only if both arrive at the same key file.
    const auto vault = PasswordVault::for_current_user();
    ASSERT_TRUE(vault);
    const Config config = config_from_xml(file, vault.value());
    EXPECT_TRUE(config_flag(config.FTP1.FtpActif));
    EXPECT_EQ(config.FTP1.FtpAdress, "127.0.0.1:2121");
    EXPECT_EQ(config.FTP1.FtpPassw, "mot de passe");
}

TEST(Demo, PublishesPicturesAndLeavesNothingRunningWhenTheWindowCloses) {
    test::TempDir dir;
    const auto demo = dir / "demo";
    test::XServer x;
    // DEMO_DIR puts the files of this run into the temporary folder, and that path later serves to
    // recognise its processes. The output goes to a file, to be read while the demo runs and shown
    // when a step fails.
    ChildProcess run({SOURCE_DIR + "/scripts/demo.sh"},
                     ChildProcess::Options{.environment = {"DISPLAY=" + x.name(), "DEMO_DIR=" + demo.string(),
                                                           "BUILD_DIR=" + BUILD_DIR, "DEMO_EVERY=1"},
                                           .output_file = dir / "output.txt"});
    // The second picture on the server means that publishing went on after the first. The limit is
    // long since the whole demo has to start before.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(demo / "server" / "image2.jpg"); }, 60s))
        << test::read_file(dir / "output.txt");
    EXPECT_TRUE(std::filesystem::exists(demo / "server" / "Status.gif"));
    EXPECT_TRUE(std::filesystem::exists(demo / "data" / "vistamat" / "password.key"))
        << "the demo's password key stays with the demo";

    // The station page, served beside the pictures at the address printed.
    const std::string output = test::read_file(dir / "output.txt");
    const std::string said = "  web page: http://127.0.0.1:";
    const auto at = output.find(said);
    ASSERT_NE(at, std::string::npos) << output;
    // Cuts the address out of the line. "  web page: " is 2 + 10 characters, so the address starts
    // at at + 12 and its length is the position of the line's end less at less 12.
    const std::string address = output.substr(at + 2 + std::string("web page: ").size(),
                                              output.find('\n', at) - at - 2 - std::string("web page: ").size());
    // With -f curl gives a non-zero exit code for an HTTP error such as 404; without it the error
    // page would pass as a success.
    const auto page = test::run_command({"curl", "-sf", address});
    EXPECT_EQ(page.exit_code, 0) << address;
    EXPECT_NE(page.output.find("station.js"), std::string::npos) << page.output;
    // The name is added straight to the address, which therefore has to end with a slash.
    const auto picture = test::run_command({"curl", "-sf", "-o", "/dev/null", address + "image1.jpg"});
    EXPECT_EQ(picture.exit_code, 0) << "the pictures are served too";

    const auto window = x.find_window("Vistamat v1.3.8");
    ASSERT_TRUE(window.has_value());
    // Asks the window to close as a user would instead of killing the script, so the script's own
    // clean-up is what gets tested.
    x.ask_to_close(*window);
    ASSERT_TRUE(eventually([&] { return run.has_exited(); }, 20s));
    EXPECT_EQ(run.describe_exit(), "exited with status 0") << test::read_file(dir / "output.txt");
    // The temporary path belongs to this run alone, so another demo on the machine isn't counted.
    // Processes may take a moment to go after the script has ended, hence the repeated look.
    EXPECT_TRUE(eventually([&] { return processes_mentioning(demo.string()) == 0; }, 10s))
        << "the server and the picture source stop with the window";
}

}  // namespace
}  // namespace vistamat

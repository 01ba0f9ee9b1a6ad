// The real program in a real X server: the window it opens, what it draws,
// and how it ends.

#include <gtest/gtest.h>

#include <thread>

#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::Rgb;
using test::XServer;
using test::count_pixels;

constexpr const char* TITLE = "Vistamat v1.3.8";

int exit_status(ChildProcess& process, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process.has_exited() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const std::string exit = process.describe_exit();
    const std::string prefix = "exited with status ";
    return exit.starts_with(prefix) ? std::stoi(exit.substr(prefix.size())) : -1;
}

TEST(ProgramWindow, OpensWithTitleAndSizeDrawsColourEmojiAndEndsWhenClosed) {
    test::TempDir station;  // no Config.xml
    test::CurrentDir here(station.path());
    XServer x;
    ChildProcess program({VISTAMAT_BINARY},
                         ChildProcess::Options{.environment = {"DISPLAY=" + x.name()},
                                               .output_file = station / "output.txt"});
    const auto window = x.find_window(TITLE);
    ASSERT_TRUE(window.has_value()) << "no window titled " << TITLE << "; " << program.describe_exit();

    const auto [width, height] = x.size_of(*window);
    EXPECT_EQ(width, 550);
    EXPECT_EQ(height, 850);

    // ❌ is red and ☀ is yellow in the colour emoji font; drawn as text they
    // would be one flat colour, and as '?' they would be neither.
    const auto red = [](const Rgb& p) { return p.r > 180 && p.g < 90 && p.b < 90; };
    const auto yellow = [](const Rgb& p) { return p.r > 200 && p.g > 150 && p.b < 90; };
    test::Picture pixels;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {  // the first frames take a while on a busy machine
        std::this_thread::sleep_for(100ms);
        pixels = x.screenshot(*window, width, height);
    } while (count_pixels(pixels, 0, 90, red) <= 40 && std::chrono::steady_clock::now() < deadline);
    test::save_ppm(pixels, std::filesystem::path(VISTAMAT_TEST_OUTPUT_DIR) / "window.ppm");
    EXPECT_GT(count_pixels(pixels, 0, 90, red), 40) << "red cross of the quit button";
    EXPECT_GT(count_pixels(pixels, 0, 90, yellow), 40) << "sun of the theme button";

    x.ask_to_close(*window);
    EXPECT_EQ(exit_status(program, 20s), 0) << test::read_file(station / "output.txt");
}

TEST(ProgramWindow, WithoutADisplayEndsWithStatusOneAndAnError) {
    test::TempDir station;
    test::CurrentDir here(station.path());
    const auto result = test::run_command({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VISTAMAT_BINARY});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.starts_with("Error: ")) << result.output;
}

}  // namespace
}  // namespace vistamat

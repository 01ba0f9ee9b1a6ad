// The real program in a real X server: the window it opens, what it draws,
// and how it ends.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// A Raspberry Pi's driver under Debian 12 offers desktop OpenGL 2.1 and
// OpenGL ES 3.1; Mesa's software driver is made to do the same.
struct Driver {
    const char* name;
    std::vector<std::string> environment;
    const char* log_line;  // expected in the log, or nullptr for none about drawing
};

void PrintTo(const Driver& driver, std::ostream* out) { *out << driver.name; }

class ProgramWindow : public testing::TestWithParam<Driver> {};

INSTANTIATE_TEST_SUITE_P(
    Drivers, ProgramWindow,
    testing::Values(Driver{"DesktopOpenGL3", {}, nullptr},
                    Driver{"OpenGLES3Only", {"MESA_GL_VERSION_OVERRIDE=2.1"}, "Affichage en OpenGL ES 3.0 : OpenGL 3 absent"}),
    [](const testing::TestParamInfo<Driver>& driver) { return driver.param.name; });

TEST_P(ProgramWindow, OpensWithTitleAndSizeDrawsColourEmojiAndEndsWhenClosed) {
    test::TempDir station;  // no Config.xml
    test::CurrentDir here(station.path());
    XServer x;
    std::vector<std::string> environment = GetParam().environment;
    environment.push_back("DISPLAY=" + x.name());
    ChildProcess program({VISTAMAT_BINARY, "--station", station.path().string()},
                         ChildProcess::Options{.environment = environment, .output_file = station / "output.txt"});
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
    test::save_ppm(pixels, std::filesystem::path(VISTAMAT_TEST_OUTPUT_DIR) / (std::string(GetParam().name) + ".ppm"));
    EXPECT_GT(count_pixels(pixels, 0, 90, red), 40) << "red cross of the quit button";
    EXPECT_GT(count_pixels(pixels, 0, 90, yellow), 40) << "sun of the theme button";

    x.ask_to_close(*window);
    EXPECT_EQ(exit_status(program, 20s), 0) << test::read_file(station / "output.txt");
    const std::string log = test::read_file(station / "vistamat.log");
    if (GetParam().log_line != nullptr) {
        EXPECT_NE(log.find(GetParam().log_line), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("Affichage"), std::string::npos) << log;
    }
}

TEST(ProgramWithoutWindow, WithoutADisplayEndsWithStatusOneAndAnError) {
    test::TempDir station;
    test::CurrentDir here(station.path());
    const auto result = test::run_command(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VISTAMAT_BINARY, "--station", station.path().string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.starts_with("Error: ")) << result.output;
}

}  // namespace
}  // namespace vistamat

// A station's first session, driven as a person would with the mouse and
// keyboard (xdotool) in a real X server, against a real FTP server: set up
// profile 1, save, watch a picture go out and show in its card, quit.

#include <gtest/gtest.h>

#include <thread>

#include "support/ftp_server.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;

// Where things are in the 550 × 850 window at scale 1. They follow from the
// layout; a change of layout shows up here first.
struct Point {
    int x, y;
};
constexpr Point SETTINGS_BUTTON{208, 38};
constexpr Point PREVIEWS_BUTTON{152, 38};
constexpr Point QUIT_BUTTON{522, 38};
constexpr Point ACTIF_BOX{83, 135};
// Nom, Hôte, User, Pass, Distant, Local, one row every 36 points.
constexpr int FIRST_FIELD_Y = 207;
constexpr int FIELD_STEP = 36;
constexpr Point SAVE_BUTTON{275, 488};
constexpr Point YES_BUTTON{184, 444};

class Operator {
public:
    Operator(const std::string& display, test::WindowId window) : display_(display), window_(std::to_string(window)) {}

    void click(Point at) { run({"mousemove", "--window", window_, std::to_string(at.x), std::to_string(at.y), "click", "1"}); }
    // Keys go to the focused window, which under a bare X server is the one
    // under the pointer.
    void type(const std::string& text) { run({"type", "--delay", "15", text}); }

private:
    void run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
        const auto result = test::run_command(arguments);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        std::this_thread::sleep_for(250ms);  // a few frames, even on a busy machine
    }

    std::string display_;
    std::string window_;
};

TEST(Station, FirstSessionFromSettingsToPublishedPictureToOffAir) {
    test::TempDir station;
    test::CurrentDir here(station.path());
    std::filesystem::create_directories("Status");
    test::write_file("Status/OnAir.gif", "GIF89a on air");
    test::write_file("Status/OffAir.gif", "GIF89a off air");
    std::filesystem::create_directories("incoming");
    test::PyFtpServer server;
    test::XServer x;

    ChildProcess program({VISTAMAT_BINARY, "--station", station.path().string()},
                         ChildProcess::Options{.environment = {"DISPLAY=" + x.name()}, .output_file = station / "output.txt"});
    const auto window = x.find_window("Vistamat v1.3.8");
    ASSERT_TRUE(window.has_value()) << program.describe_exit();
    // Clicks before the first frame land on no widget at all: wait until
    // the top panel's red quit cross is drawn.
    const auto [width, height] = x.size_of(*window);
    const auto count_pixels = [&](bool (*matches)(const test::Rgb&)) {
        return test::count_pixels(x.screenshot(*window, width, height), 0, height, matches);
    };
    ASSERT_TRUE(eventually([&] { return count_pixels([](const test::Rgb& p) { return p.r > 180 && p.g < 90 && p.b < 90; }) > 40; }));
    Operator person(x.name(), *window);

    // Profile 1: ticked, then each field clicked and typed into. (Clicks,
    // not Tab: this ImGui reads keys once per frame, and a key pressed and
    // released between two frames of a busy machine is never seen.)
    person.click(SETTINGS_BUTTON);
    person.click(ACTIF_BOX);
    const std::vector<std::string> values = {"Relais", "localhost:" + std::to_string(server.port()), server.user(),
                                             server.password(), "", (station / "incoming").string()};
    for (std::size_t row = 0; row < values.size(); ++row) {
        if (values[row].empty()) continue;
        person.click(Point{300, FIRST_FIELD_Y + FIELD_STEP * static_cast<int>(row)});
        person.type(values[row]);
    }
    // 💾 opens the question and "✅ OUI" answers it; once it is open, the
    // disabled 💾 ignores clicks. On a slow machine it takes a few.
    const bool confirmed = eventually(
        [&] {
            if (std::filesystem::exists("Config.xml")) return true;
            person.click(SAVE_BUTTON);
            person.click(YES_BUTTON);
            return std::filesystem::exists("Config.xml");
        },
        20s);
    if (!confirmed) {
        test::save_ppm(x.screenshot(*window, width, height),
                       std::filesystem::path(VISTAMAT_TEST_OUTPUT_DIR) / "station.ppm");
    }
    ASSERT_TRUE(confirmed) << "saved; the window is in station.ppm beside the tests";

    ASSERT_TRUE(eventually([&] { return test::file_holds(server.root() / "Status.gif", "GIF89a on air"); }))
        << "the restarted stream connects and goes on air; " << test::read_file(station / "output.txt");

    const std::string picture = test::solid_jpeg(160, 120, 255, 0, 255);
    test::write_file(station / "incoming" / "sstv.jpg", picture);
    ASSERT_TRUE(eventually([&] { return test::file_holds(server.root() / "image1.jpg", picture); }));

    person.click(PREVIEWS_BUTTON);
    ASSERT_TRUE(eventually(
        [&] { return count_pixels([](const test::Rgb& p) { return p.r > 200 && p.g < 60 && p.b > 200; }) > 10000; },
        10s))
        << "the card of stream 1 shows the picture";

    person.click(QUIT_BUTTON);
    ASSERT_TRUE(eventually([&] { return program.has_exited(); }, 20s));
    EXPECT_EQ(program.describe_exit(), "exited with status 0");
    EXPECT_TRUE(test::file_holds(server.root() / "Status.gif", "GIF89a off air")) << "marked off air before closing";

    const std::string saved = test::read_file("Config.xml");
    EXPECT_NE(saved.find("<FtpNom>Relais</FtpNom>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<FtpPassw>vistamat:v1:"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(server.password()), std::string::npos) << "no plain password in Config.xml";
}

}  // namespace
}  // namespace vistamat

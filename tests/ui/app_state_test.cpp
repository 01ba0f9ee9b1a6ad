// AppState as the program builds it, with a real runtime and a real server:
// the configuration read from the station folder and the streams' lines
// reaching the log after the start-up line.

#include <gtest/gtest.h>

#include <thread>

#include "engine/runtime.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "ui/app_state.hpp"
#include "ui/headless.hpp"

namespace vistamat {
namespace {

bool has_line_ending_with(const std::deque<LogLine>& lines, const std::string& end) {
    return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) { return line.text.ends_with(end); });
}

TEST(AppStateConstruction, ActiveProfileConnectsAndItsLinesFollowTheStartupLine) {
    test::TempDir station;
    test::PyFtpServer server;
    // The password as a station would type it into the file by hand.
    test::write_file(station / "Config.xml",
                     "<Config><FTP2><FtpActif>true</FtpActif><FtpAdress>localhost:" + std::to_string(server.port()) +
                         "</FtpAdress><FtpUser>" + server.user() + "</FtpUser><FtpPassw>" + server.password() +
                         "</FtpPassw></FTP2><General><AppWidth>1234</AppWidth></General></Config>");

    auto runtime = Runtime::start(2);
    ASSERT_TRUE(runtime) << runtime.error();
    {
        test::HeadlessUi ui;
        AppState state(ui.context(), Station::at(station.path()).value(), runtime.value()->executor());
        const Application& core = state.core();
        EXPECT_EQ(core.station().folder(), station.path());
        EXPECT_EQ(core.edited().General.AppWidth, "1234");
        EXPECT_EQ(core.saved(), core.edited());
        EXPECT_EQ(state.top_panel().view(), View::Log);
        EXPECT_EQ(state.settings().selected_profile(), Slot(1));

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!has_line_ending_with(core.log_lines(), "FTP2: [SUCCÈS] Connecté") &&
               std::chrono::steady_clock::now() < deadline) {
            ui.frame(state);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(has_line_ending_with(core.log_lines(), "FTP2: [SUCCÈS] Connecté"));
        EXPECT_EQ(core.log_lines().front().text, "Démarrage de Vistamat...");
        EXPECT_TRUE(core.log_lines()[2].text.ends_with(" - FTP2: Connexion à localhost:" + std::to_string(server.port()) + "..."));
        for (const auto& [line, severity] : core.log_lines()) EXPECT_EQ(line.find("FTP1"), std::string::npos) << line;
    }
    runtime.value().reset();  // after the window's state, as the program does
}

}  // namespace
}  // namespace vistamat

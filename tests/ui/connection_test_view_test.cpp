// The settings' connection test, typed into and clicked frame by frame as a
// user would, against a real server on loopback while a stream publishes to
// it.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ftp_server.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/fonts.hpp"
#include "ui/app_state.hpp"
#include "ui/headless.hpp"
#include "ui/log_colours.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;

bool drawn(const std::string& text, const std::string& line) {
    return text.find(toolkit::with_emoji_glyphs(line)) != std::string::npos;
}

std::size_t lines_with(const std::deque<LogLine>& lines, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const LogLine& line) { return line.text.find(part) != std::string::npos; }));
}

// Profile 1 saved off air, without an address; profile 2 on air on the
// same server, so that a stream runs beside the tests.
class ConnectionTestView : public ::testing::Test {
protected:
    ConnectionTestView() : state_(ui_.context(), configured_station(), runtime_.get_executor()) {}

    Station configured_station() {
        std::filesystem::create_directory(server_.root() / "sstv");
        test::write_file(server_.root() / "sstv" / "image.jpg", "jpeg");
        const std::string login = "<FtpUser>" + server_.user() + "</FtpUser><FtpPassw>" + server_.password() + "</FtpPassw>";
        test::write_file(dir_ / "Config.xml",
                         "<Config><FTP1><FtpActif>false</FtpActif>" + login + "<FtpDossier>sstv</FtpDossier></FTP1>"
                         "<FTP2><FtpActif>true</FtpActif><FtpAdress>" + address_ + "</FtpAdress>" + login +
                         "</FTP2></Config>");
        return Station::at(dir_.path()).value();
    }

    // Runs the runtime and draws frames until `done`, for at most 30 s.
    template <class Done>
    bool run_until(Done done) {
        return test::eventually([&] {
            runtime_.restart();
            runtime_.run_for(20ms);
            ui_.frame(state_);
            return done();
        });
    }

    std::string settings_text() {
        return ui_.text_drawn_by([&] { (void)state_.settings().show(state_.core(), ui_.context()); });
    }

    // The items down the settings' widget column, top to bottom, from the
    // Actif box to 💾: not the tab of profile 2, which the column crosses
    // above them, nor the session box below 💾.
    std::vector<ImVec2> settings_widgets() {
        state_.top_panel().select(View::Settings);
        ui_.frame(state_);
        const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
        const float x = ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Distant :").x + 20.0f;
        std::vector<ImVec2> widgets;
        for (const ImVec2& at : ui_.hoverable_items_down(state_, x)) {
            if (panel != nullptr && at.y > panel->Pos.y) widgets.push_back(at);
        }
        if (widgets.size() < 2) return {};
        return {widgets.begin() + 1, widgets.end() - 1};
    }

    test::PyFtpServer server_;
    const std::string address_ = "localhost:" + std::to_string(server_.port());
    test::TempDir dir_;
    asio::io_context runtime_;
    test::HeadlessUi ui_;
    AppState state_;
};

TEST_F(ConnectionTestView, TriesTheProfileAsEditedStepByStepWithoutDisturbingTheStreams) {
    const Application& core = state_.core();
    const StopWatcher streams = core.stop_signal().watcher();
    ASSERT_TRUE(run_until([&] { return lines_with(core.log_lines(), "FTP2: [SUCCÈS] Connecté") > 0; }));

    const auto widgets = settings_widgets();
    ASSERT_EQ(widgets.size(), 10u) << "two boxes, six fields, 🔌 Tester, 💾";
    const ImVec2 host = widgets[3];
    const ImVec2 password = widgets[5];
    const ImVec2 tester = widgets[8];

    ui_.click(state_, host);
    ui_.type(state_, address_.c_str());
    ui_.click(state_, tester);
    ASSERT_TRUE(core.connection_test(Slot(1)).running);
    EXPECT_TRUE(drawn(settings_text(), "Test en cours…"));
    ui_.hover(state_, tester);
    EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdDisabled) << "🔌 Tester is disabled while the test runs";

    ASSERT_TRUE(run_until([&] { return !core.connection_test(Slot(1)).running; }));
    const std::vector<std::string> passed = {
        "Connexion à " + address_,
        "Identification de " + server_.user(),
        "Dossier distant « sstv »",
        "Connexion de données (liste du dossier) : 1 fichier",
    };
    std::string text = settings_text();
    for (const auto& step : passed) {
        EXPECT_TRUE(drawn(text, "✅ " + step)) << step << " in:\n" << text;
        EXPECT_EQ(lines_with(core.log_lines(), " - Test FTP1: [OK] " + step), 1u) << step;
    }
    EXPECT_FALSE(drawn(text, "Test en cours…"));
    ui_.hover(state_, tester);
    EXPECT_FALSE(ImGui::GetCurrentContext()->HoveredIdDisabled) << "🔌 Tester is enabled again";
    auto colours = ui_.colours_drawn();
    EXPECT_TRUE(colours.contains(ui::SUCCESS_COLOUR));
    EXPECT_FALSE(colours.contains(ui::ERROR_COLOUR));

    // A wrong password, typed and not saved either: the test stops at the
    // login and its lines replace the previous test's.
    ui_.click(state_, password);
    ui_.type(state_, "-faux");
    ASSERT_NE(core.edited().FTP1.FtpPassw, server_.password());
    ui_.click(state_, tester);
    ASSERT_TRUE(run_until([&] { return !core.connection_test(Slot(1)).running; }));
    text = settings_text();
    const std::string refused = "Identification de " + server_.user() + " : identifiant ou mot de passe refusé";
    EXPECT_TRUE(drawn(text, "✅ Connexion à " + address_)) << text;
    EXPECT_TRUE(drawn(text, "❌ " + refused)) << text;
    EXPECT_FALSE(drawn(text, "Dossier distant")) << text;
    EXPECT_EQ(lines_with(core.log_lines(), " - Test FTP1: [ERREUR] " + refused), 1u);
    colours = ui_.colours_drawn();
    EXPECT_TRUE(colours.contains(ui::SUCCESS_COLOUR));
    EXPECT_TRUE(colours.contains(ui::ERROR_COLOUR));

    // Nothing was saved, and the streams neither restarted nor reconnected:
    // profile 1's only lines are the tests'.
    EXPECT_EQ(load_config(dir_.path()).FTP1.FtpAdress, "");
    EXPECT_EQ(core.saved().FTP1.FtpAdress, "");
    EXPECT_FALSE(streams.stop_requested());
    EXPECT_EQ(lines_with(core.log_lines(), "FTP2: Connexion à"), 1u);
    for (const auto& [line, severity] : core.log_lines()) {
        EXPECT_TRUE(line.find("FTP1") == std::string::npos || line.find(" - Test FTP1: ") != std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vistamat

// The settings' connection test, typed into and clicked frame by frame as a
// user would, against a real server on loopback while a stream publishes to
// it.

#include <gtest/gtest.h>

#include <algorithm>
#include <imgui_internal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "toolkit/fonts.hpp"
#include "ui/log_colours.hpp"
#include "ui/ui_station.hpp"

namespace vistamat {
namespace {

// Also when the view wrapped the line: broken at a space, it reads the same.
bool drawn(const std::string& text, const std::string& line) {
    std::string joined = text;
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    const std::string wanted = toolkit::with_emoji_glyphs(line);
    return text.find(wanted) != std::string::npos || joined.find(wanted) != std::string::npos;
}

// Profile 1 saved off air, without an address; profile 2 on air on the
// same server, so that a stream runs beside the tests.
class ConnectionTestView : public ::testing::Test {
protected:
    Config configured(const std::filesystem::path& station) const {
        std::filesystem::create_directory(server_.root() / "sstv");
        test::write_file(server_.root() / "sstv" / "image.jpg", "jpeg");
        Config config;
        config.FTP1.FtpActif = "false";
        config.FTP1.FtpUser = server_.user();
        config.FTP1.FtpPassw = server_.password();
        config.FTP1.FtpDossier = "sstv";
        config.FTP1.DossierLocal = station.string();
        config.FTP2.FtpActif = "true";
        config.FTP2.FtpAdress = address_;
        config.FTP2.FtpUser = server_.user();
        config.FTP2.FtpPassw = server_.password();
        return config;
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
    test::UiStation station_{{.config = [this](const std::filesystem::path& folder) { return configured(folder); }}};
    test::HeadlessUi& ui_ = station_.ui();
    AppState& state_ = station_.state();
};

TEST_F(ConnectionTestView, TriesTheProfileAsEditedStepByStepWithoutDisturbingTheStreams) {
    const Application& core = state_.core();
    const StopWatcher streams = core.stop_signal().watcher();
    ASSERT_TRUE(station_.logged("FTP2: [SUCCÈS] Connecté"));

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

    ASSERT_TRUE(station_.run_until([&] { return !core.connection_test(Slot(1)).running; }));
    const std::vector<std::string> passed = {
        "Connexion à " + address_,
        "Identification en tant que « " + server_.user() + " »",
        "Dossier distant « sstv »",
        "Connexion de données (liste du dossier) : 1 fichier",
    };
    std::string text = settings_text();
    for (const auto& step : passed) {
        EXPECT_TRUE(drawn(text, "✅ " + step)) << step << " in:\n" << text;
        EXPECT_EQ(station_.lines_with(" - Test FTP1: [OK] " + step), 1u) << step;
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
    ASSERT_TRUE(station_.run_until([&] { return !core.connection_test(Slot(1)).running; }));
    text = settings_text();
    const std::string refused =
        "Identification en tant que « " + server_.user() + " » : identifiant ou mot de passe refusé";
    EXPECT_TRUE(drawn(text, "✅ Connexion à " + address_)) << text;
    EXPECT_TRUE(drawn(text, "❌ " + refused)) << text;
    EXPECT_FALSE(drawn(text, "Dossier distant")) << text;
    EXPECT_EQ(station_.lines_with(" - Test FTP1: [ERREUR] " + refused), 1u);
    colours = ui_.colours_drawn();
    EXPECT_TRUE(colours.contains(ui::SUCCESS_COLOUR));
    EXPECT_TRUE(colours.contains(ui::ERROR_COLOUR));

    // Nothing was saved, and the streams neither restarted nor reconnected:
    // profile 1's only lines are the tests'.
    EXPECT_EQ(load_config(station_.folder()).FTP1.FtpAdress, "");
    EXPECT_EQ(core.saved().FTP1.FtpAdress, "");
    EXPECT_FALSE(streams.stop_requested());
    EXPECT_EQ(station_.lines_with("FTP2: Connexion à"), 1u);
    for (const auto& [line, severity] : core.log_lines()) {
        EXPECT_TRUE(line.find("FTP1") == std::string::npos || line.find(" - Test FTP1: ") != std::string::npos) << line;
    }
}

// Results about a profile that has changed since would mislead: once a
// field changes they are faded under a line that says so, and they count
// again when the field is back as tested.
TEST_F(ConnectionTestView, ResultsFadeOnceAFieldChangesSinceTheTest) {
    Application& core = state_.core();
    core.edited().FTP1.FtpAdress = address_;
    state_.top_panel().select(View::Settings);
    core.test_connection(Slot(1));
    ASSERT_TRUE(station_.run_until([&] { return !core.connection_test(Slot(1)).running; }));
    const std::string outdated = "Résultat obtenu avant la modification";
    ui_.frame(state_);
    EXPECT_FALSE(drawn(settings_text(), outdated));
    EXPECT_TRUE(ui_.colours_drawn().contains(ui::SUCCESS_COLOUR));

    const struct {
        const char* field;
        std::function<void(FtpProfile&)> change;
    } changes[] = {
        {"Secure", [](FtpProfile& p) { p.FtpSecure = "true"; }},
        {"Hôte", [](FtpProfile& p) { p.FtpAdress += "0"; }},
        {"Pass", [](FtpProfile& p) { p.FtpPassw += "x"; }},
        {"Distant", [](FtpProfile& p) { p.FtpDossier = "ailleurs"; }},
    };
    for (const auto& c : changes) {
        const FtpProfile tested = core.edited().FTP1;
        c.change(core.edited().FTP1);
        ui_.frame(state_);
        EXPECT_TRUE(core.connection_test_outdated(Slot(1))) << c.field;
        EXPECT_TRUE(drawn(settings_text(), outdated)) << c.field;
        EXPECT_FALSE(ui_.colours_drawn().contains(ui::SUCCESS_COLOUR)) << c.field << ": faded";
        core.edited().FTP1 = tested;
        ui_.frame(state_);
        EXPECT_FALSE(drawn(settings_text(), outdated)) << c.field << " back as tested";
    }
    EXPECT_FALSE(core.connection_test_outdated(Slot(2))) << "never tested";
}

}  // namespace
}  // namespace vistamat

// The settings view around the profile's fields: the profile tabs, the
// warning that edits are not saved yet, the line that says two profiles
// publish to one server folder, and starting with the session.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <asio/io_context.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/log_colours.hpp"
#include "ui/ui_station.hpp"

namespace vistamat {
namespace {

// Only the start of the line. The view may go on with the profile's name, as in "Modifications non
// sauvegardées dans FTP2", and this still finds it.
constexpr const char* UNSAVED = "Modifications non sauvegardées";

// The line up to the profile's number, so that one search rules it out for every other profile.
constexpr const char* SHARED = "Même destination que FTP";

// The whole line for one profile: shared_line(3) begins "Même destination que FTP3 : ".
std::string shared_line(int other) {
    return "Même destination que FTP" + std::to_string(other) + " : les envois se font à tour de rôle";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An AppState in an empty folder, its user's autostart entry in the folder
// too, showing the settings.
class SettingsView : public ::testing::Test {
protected:
    // The view is chosen before the first frame, so both frames draw the settings. The tests look
    // up ImGui windows by name, which finds nothing until a frame has created them.
    SettingsView() {
        state_.top_panel().select(View::Settings);
        station_.frames(2);
    }

    // Draws the view by itself and returns its text, so an edit just made shows without running a
    // frame. Tests compare positions in this text to check what comes above what.
    std::string settings_text() {
        return ui_.text_drawn_by([&] { (void)state_.settings().show(state_.core(), ui_.context()); });
    }

    // Empty when no such text was drawn, which tests use to tell that a line is really in the
    // window.
    std::optional<float> row_of(const std::string& part) { return ui_.row_of(part); }

    // Clicks the tab of profile `n` (1 to 4), found once by sweeping the
    // pointer along the tabs' row.
    void show_profile(std::size_t n) {
        // The positions are kept for later calls in the same test, which holds as long as the
        // window keeps its size. A failed assertion in here leaves only this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        if (tabs_.empty()) {
            const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
            ASSERT_NE(panel, nullptr);
            // Four pixels below the panel's top padding, a height that crosses the tabs.
            const float row = panel->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f;
            for (const ImVec2& at : ui_.hoverable_items_along(state_, row)) {
                if (at.x > ImGui::GetStyle().WindowPadding.x) tabs_.push_back(at);  // not the panel's own edge
            }
        }
        // Also guards the index below: with four tabs, n from 1 to 4 reads entries 0 to 3.
        ASSERT_EQ(tabs_.size(), 4u) << "1 2 3 4";
        ui_.click(state_, tabs_[n - 1]);
        ASSERT_EQ(state_.settings().selected_profile().number(), static_cast<int>(n));
    }

    // Profiles 1 and 3 active on one folder of one server, written two
    // ways, as typed in the form and not saved.
    void share_a_destination() {
        // Profiles 1 and 3 must count as the same place although the host differs in case, port
        // 21, FTP's default, is written in one only, and the folder has slashes in one only.
        // "true" and "True" both have to mean active.
        FtpProfile& first = state_.core().edited().FTP1;
        first.FtpActif = "true";
        first.FtpAdress = "ftp.example.org";
        first.FtpDossier = "sstv";
        FtpProfile& third = state_.core().edited().FTP3;
        third.FtpActif = "True";
        third.FtpAdress = "FTP.Example.ORG:21";
        third.FtpDossier = "/sstv/";
        FtpProfile& second = state_.core().edited().FTP2;  // on another folder
        second.FtpActif = "true";
        second.FtpAdress = "ftp.example.org";
        second.FtpDossier = "/sstv/ancien";
    }

    // Declared first because the members below are initialised from it, and members are built in
    // the order of their declaration.
    test::UiStation station_{{.user_files = UserFiles{"pins", "config/autostart/vistamat.desktop"}}};
    test::HeadlessUi& ui_ = station_.ui();
    AppState& state_ = station_.state();
    // Asked of the station rather than spelled out, so the tests look at the very file the program
    // is to write.
    const std::filesystem::path autostart_ = station_.station().autostart_file();
    std::vector<ImVec2> tabs_;
};

TEST_F(SettingsView, ProfileTabsAreWideAndTallEnoughToHitAndEachShowsItsProfile) {
    const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
    ASSERT_NE(panel, nullptr);
    // The same height as in show_profile(), but here the whole spans are kept, since their lengths
    // are what is measured.
    const float row = panel->Pos.y + ImGui::GetStyle().WindowPadding.y + 4.0f;
    std::vector<test::HeadlessUi::Span> tabs;
    for (const auto& span : ui_.hoverable_spans_along(state_, row)) {
        if (span.from.x >= ImGui::GetStyle().WindowPadding.x) tabs.push_back(span);  // not the panel's own edge
    }
    ASSERT_EQ(tabs.size(), 4u) << "1 2 3 4";
    for (std::size_t n = 1; n <= tabs.size(); ++n) {
        SCOPED_TRACE("tab " + std::to_string(n));
        const auto& tab = tabs[n - 1];
        EXPECT_GE(tab.length(), 32.0f) << "wide";
        std::optional<float> height;
        // The sweep goes down through the tab's centre and meets whatever lies below it as well.
        // Only the span that contains the tabs' row is the tab's own height.
        for (const auto& down : ui_.hoverable_spans_down(state_, tab.centre().x)) {
            if (down.from.y <= row && row < down.to.y) height = down.length();
        }
        ASSERT_TRUE(height.has_value());
        EXPECT_GE(*height, 24.0f) << "taller than a line of text";
        ui_.click(state_, tab.centre());
        // Each tab is clicked in turn, so this also shows that the order on screen is the order of
        // the numbers.
        EXPECT_EQ(state_.settings().selected_profile().number(), static_cast<int>(n));
    }
}

// The six text fields fill the column beside their labels, as far as its
// right edge, in a narrow window; in a wide one they stop at 40 em, which
// still holds a long folder path.
TEST_F(SettingsView, FieldsFillTheColumnUpToFortyEms) {
    // The flag says which limit decides the width: the column's edge in the two narrow windows,
    // the 40 em cap in the two wide ones.
    const struct {
        ImVec2 display;
        bool capped;
    } cases[] = {
        {{550, 850}, false},
        {{640, 850}, false},
        {{1280, 720}, true},
        {{1920, 1080}, true},
    };
    // An em is the font size, so a 13-pixel font would give a cap of 520 pixels.
    const float cap = 40 * ImGui::GetFontSize();
    // Measured in the current font, like the cap, so the two can be compared at whatever size the
    // font has.
    const float long_path = ImGui::CalcTextSize("/srv/ftp/stations/relais-nord-ouest/sstv/images/2024/archives").x;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.display.x)) + "×" + std::to_string(static_cast<int>(c.display.y)));
        // ImGui takes in the new size at the next frame. The second frame lays the view out with
        // the sizes the first one found.
        ImGui::GetIO().DisplaySize = c.display;
        station_.frames(2);
        const ImGuiWindow* settings = nullptr;
        // ImGui names a child window after its parent, a slash, its own name and an id, so the
        // search is for the middle part. Active leaves out windows that were not drawn in the last
        // frame.
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (window->Active && std::string_view(window->Name).find("/##settings") != std::string_view::npos) {
                settings = window;
            }
        }
        ASSERT_NE(settings, nullptr);
        // Set by the first label and compared with for the other five. It starts empty again for
        // each window size.
        std::optional<float> left;
        for (const char* label : {"Nom :", "Hôte :", "User :", "Pass :", "Distant :", "Local :"}) {
            SCOPED_TRACE(label);
            const auto row = row_of(label);
            ASSERT_TRUE(row.has_value());
            std::vector<test::HeadlessUi::Span> spans;
            for (const auto& span : ui_.hoverable_spans_along(state_, *row)) {
                // Drops whatever starts within the label's width, such as the panel's edge, and
                // leaves the field and what follows it.
                if (span.from.x > ImGui::CalcTextSize(label).x) spans.push_back(span);
            }
            // Local has its folder button (📁) at the field's end.
            const bool with_button = std::string_view(label) == "Local :";
            ASSERT_EQ(spans.size(), with_button ? 2u : 1u) << "the field alone on its row";
            const auto& field = spans[0];
            if (!left) left = field.from.x;
            EXPECT_NEAR(field.from.x, *left, 0.01f) << "in the column the others are in";
            if (c.capped) {
                // The two pixels are slack for a length found by sweeping the pointer.
                EXPECT_LE(field.length(), cap + 2.0f);
                EXPECT_GE(field.length(), long_path);
            } else {
                // The last span, not the field: on the Local row it is the folder button that
                // reaches the edge, and on the others the two are the same.
                EXPECT_NEAR(spans.back().to.x, settings->WorkRect.Max.x, 2.0f) << "to the column's right edge";
            }
        }
    }
}

TEST_F(SettingsView, UnsavedEditsAreMarkedUntilSaved) {
    EXPECT_FALSE(has(settings_text(), UNSAVED));
    // Profile 2 is edited while profile 1 is on show, so the mark cannot come merely from the
    // profile being displayed.
    state_.core().edited().FTP2.FtpDossier = "/sstv";
    station_.frames(1);
    const std::string text = settings_text();
    EXPECT_TRUE(has(text, UNSAVED)) << text;
    EXPECT_LT(text.find(UNSAVED), text.find("SAUVEGARDER")) << "just above the button";
    EXPECT_TRUE(row_of(UNSAVED).has_value()) << "drawn in the view";
    // Profile 1 is shown: the mark is on the edited one's tab, and the line
    // names it.
    EXPECT_TRUE(has(text, "[ 2 ● ]")) << text;
    EXPECT_FALSE(has(text, "[ 1 ● ]")) << text;
    EXPECT_TRUE(has(text, "Modifications non sauvegardées dans FTP2")) << text;

    // The outcome is not there when save() returns, and the mark is to go only once the saved copy
    // holds the edit.
    state_.core().save();
    station_.settle(2);  // the save, then frames to take in its outcome
    ASSERT_EQ(state_.core().saved().FTP2.FtpDossier, "/sstv");
    EXPECT_FALSE(has(settings_text(), UNSAVED));

    // Back as it was saved: nothing to save.
    state_.core().edited().FTP2.FtpDossier = "/autre";
    // No frame runs between these edits and the checks: the view compares the edited values with
    // the saved ones as it draws, so undoing an edit by hand clears the mark without a save.
    EXPECT_TRUE(has(settings_text(), UNSAVED));
    state_.core().edited().FTP2.FtpDossier = "/sstv";
    EXPECT_FALSE(has(settings_text(), UNSAVED));
}

TEST_F(SettingsView, ProfilesPublishingToOneServerFolderEachNameTheOtherUnderTheFolder) {
    share_a_destination();
    struct Shown {
        std::size_t profile;
        int other;  // 0: no line
    };
    // 1 and 3 name each other. 2 is on the same server but in a subfolder of theirs, and 4 was
    // left as it was, so neither has a line.
    for (const Shown shown : {Shown{1, 3}, Shown{2, 0}, Shown{3, 1}, Shown{4, 0}}) {
        SCOPED_TRACE("profile " + std::to_string(shown.profile));
        ASSERT_NO_FATAL_FAILURE(show_profile(shown.profile));
        const std::string text = settings_text();
        if (shown.other == 0) {
            EXPECT_FALSE(has(text, SHARED)) << text;
            continue;
        }
        const auto at = text.find(shared_line(shown.other));
        ASSERT_NE(at, std::string::npos) << text;
        // The search resumes one byte after the line's start, so it finds a second line but not
        // the same one again.
        EXPECT_EQ(text.find(SHARED, at + 1), std::string::npos) << "once: " << text;
        EXPECT_LT(text.find("Distant :"), at) << "under the folder it is about";
        EXPECT_LT(at, text.find("Local :"));

        // settings_text() drew the view alone. A whole frame follows, so that the row and the
        // colours checked are those of the real window.
        station_.frames(1);
        EXPECT_TRUE(row_of("Même destination").has_value()) << "drawn in the view";
        EXPECT_FALSE(ui_.colours_drawn().contains(ui::ERROR_COLOUR)) << "information, not an error";
    }
}

TEST_F(SettingsView, NoSharedDestinationLineForAnInactiveProfileOrAnotherFolder) {
    struct Case {
        const char* name;
        void (*change)(FtpProfile& third);
    };
    // Each case breaks just one of the conditions for sharing: both active, same folder, same
    // address. The last one sets port 2121 against the default 21.
    const Case cases[] = {
        {"profile 3 inactive", [](FtpProfile& third) { third.FtpActif = "false"; }},
        {"another folder", [](FtpProfile& third) { third.FtpDossier = "/sstv/nord"; }},
        {"another port", [](FtpProfile& third) { third.FtpAdress = "ftp.example.org:2121"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Done again in each round, as the edits last through the test: it turns profile 3 back on
        // after the first case and restores its folder after the second.
        share_a_destination();
        c.change(state_.core().edited().FTP3);
        // Both sides are looked at, since the line would show on each of the two profiles.
        for (const std::size_t n : {1u, 3u}) {
            ASSERT_NO_FATAL_FAILURE(show_profile(n));
            const std::string text = settings_text();
            EXPECT_FALSE(has(text, SHARED)) << "profile " << n << ": " << text;
        }
    }
}

TEST_F(SettingsView, TheSessionBoxWritesAndRemovesTheAutostartEntry) {
    const auto row = row_of("Démarrer avec la session");
    ASSERT_TRUE(row.has_value()) << settings_text();
    // A checkbox is a square as high as a frame, at the left padding, so half that height gives
    // its centre. Its label is on the same row and gives the y.
    const ImVec2 box(ImGui::GetStyle().WindowPadding.x + ImGui::GetFrameHeight() / 2, *row);
    // The tick is recognised by its colour alone, which works as long as nothing else in the view
    // is drawn in it.
    const ImU32 tick = ImGui::GetColorU32(ImGuiCol_CheckMark);
    EXPECT_FALSE(ui_.colours_drawn().contains(tick)) << "no box ticked: no Config.xml, no entry";

    ui_.click(state_, box);
    EXPECT_TRUE(std::filesystem::is_regular_file(autostart_));
    EXPECT_TRUE(state_.core().starts_with_session());
    EXPECT_TRUE(ui_.colours_drawn().contains(tick));
    // Only the end is compared, which leaves room for whatever the log puts before the message.
    EXPECT_TRUE(state_.core().log_lines().back().text.ends_with("Démarrage avec la session activé : " + autostart_.string()))
        << state_.core().log_lines().back().text;
    EXPECT_FALSE(state_.core().has_unsaved_edits()) << "not a profile's setting";

    // The same point again: the box toggles, and the entry has to be deleted, not just emptied.
    ui_.click(state_, box);
    EXPECT_FALSE(std::filesystem::exists(autostart_));
    EXPECT_FALSE(state_.core().starts_with_session());
    EXPECT_FALSE(ui_.colours_drawn().contains(tick));
}

TEST_F(SettingsView, TheSessionBoxIsTickedWhenTheEntryIsThereAtStart) {
    // The entry is made by the first AppState through the box itself, so the second one reads a
    // file the program really wrote.
    ui_.click(state_, ImVec2(ImGui::GetStyle().WindowPadding.x + ImGui::GetFrameHeight() / 2,
                             *row_of("Démarrer avec la session")));
    ASSERT_TRUE(std::filesystem::exists(autostart_));
    // The same station and user, started again.
    asio::io_context runtime;
    // It has had no click, so a ticked box can come only from what it finds on disk. The
    // io_context is declared before it and so outlives it.
    AppState again(ui_.context(), station_.station(), runtime.get_executor());
    again.top_panel().select(View::Settings);
    ui_.frame(again);
    ui_.frame(again);
    EXPECT_TRUE(again.core().starts_with_session());
    // The last frames drawn were those of the second AppState, so the tick is its own and not left
    // over from the click above.
    EXPECT_TRUE(ui_.colours_drawn().contains(ImGui::GetColorU32(ImGuiCol_CheckMark)));
}

}  // namespace
}  // namespace vistamat

// "Ouvrir le dossier" when the desktop cannot show the folder: xdg-open is
// found but gives up, as it does without a file manager, and the window
// hears why instead of nothing happening.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app/application.hpp"
#include "engine/runtime.hpp"
#include "publishing/stream_harness.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;

// PATH leads to an xdg-open of the test's own for as long as this lives.
class FakeXdgOpen {
public:
    explicit FakeXdgOpen(int status) {
        const auto script = folder_ / "xdg-open";
        test::write_file(script, "#!/bin/sh\nexit " + std::to_string(status) + "\n");
        ::chmod(script.c_str(), 0755);
        if (const char* path = std::getenv("PATH")) saved_ = path;
        ::setenv("PATH", folder_.path().c_str(), 1);
    }
    ~FakeXdgOpen() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    test::TempDir folder_;
    std::string saved_;
};

TEST(OpenStationFolder, AFileManagerThatGivesUpIsSaidAndOneThatOpensIsNot) {
    const struct {
        int status;
        const char* why;  // nullptr: shown
    } cases[] = {
        {0, nullptr},
        {3, "xdg-open a échoué (statut 3) : aucun gestionnaire de fichiers trouvé"},
        {4, "xdg-open a échoué (statut 4)"},
    };
    auto runtime = Runtime::start(1);
    ASSERT_TRUE(runtime) << runtime.error();
    for (const auto& c : cases) {
        test::TempDir station;
        Application core(Station::at(station.path()).value(), runtime.value()->executor(), test::fast_timings());
        const FakeXdgOpen xdg_open(c.status);
        core.open_station_folder();
        // The fake ends at once; its end is taken in with the events.
        for (int i = 0; i < 100 && !core.folder_not_shown(); ++i) {
            std::this_thread::sleep_for(20ms);
            (void)core.apply_events();
        }
        if (c.why == nullptr) {
            EXPECT_FALSE(core.folder_not_shown().has_value()) << *core.folder_not_shown();
            EXPECT_EQ(test::lines_with(core.log_lines(), "non ouvert"), 0u);
        } else {
            ASSERT_TRUE(core.folder_not_shown().has_value()) << c.status;
            EXPECT_EQ(*core.folder_not_shown(), c.why);
            EXPECT_EQ(test::lines_ending_with(core.log_lines(), std::string("[ERREUR] Dossier de la station non ouvert : ") + c.why), 1u);
        }
    }
}

}  // namespace
}  // namespace vistamat

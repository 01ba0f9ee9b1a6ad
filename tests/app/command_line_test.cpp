// The command line, the default station folder and the autostart entry;
// the program itself is run for the options that need no window.

#include "app/command_line.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/autostart.hpp"
#include "support/ftp_server.hpp"
#include "support/temp_dir.hpp"
#include "util/file_io.hpp"

namespace vistamat {
namespace {

namespace fs = std::filesystem;
using Action = CommandLine::Action;

// The arguments come without the program's name, and the station is expected exactly as typed:
// making a relative folder absolute is left to choose_station().
TEST(CommandLineParse, EachFormAndEachMistake) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string station;
        bool default_station;
    };
    // `--station` takes the next argument whatever it looks like, so in the last row `--version`
    // is a folder and the action stays Run. With `-h` ahead of `--version`, help is what remains.
    const Case accepted[] = {
        {{}, Action::Run, "", false},
        {{"--station", "/srv/sstv"}, Action::Run, "/srv/sstv", false},
        {{"--station=relais nord"}, Action::Run, "relais nord", false},
        {{"--default-station"}, Action::Run, "", true},
        {{"--version"}, Action::Version, "", false},
        {{"--help"}, Action::Help, "", false},
        {{"-h", "--version"}, Action::Help, "", false},
        {{"--station", "--version"}, Action::Run, "--version", false},  // a folder may have any name
    };
    for (const Case& c : accepted) {
        const auto line = parse_command_line(c.arguments);
        ASSERT_TRUE(line.ok()) << line.error();
        EXPECT_EQ(line.value().action, c.action);
        EXPECT_EQ(line.value().station, c.station);
        EXPECT_EQ(line.value().default_station, c.default_station);
    }
    struct Refused {
        std::vector<std::string> arguments;
        std::string said;
    };
    // A bare word is not taken as a folder, and an empty one after `--station=` counts as none
    // given. The whole message is compared, so rewording one in the parser means changing it here.
    const Refused refused[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"station"}, "unknown option: station"},
        {{"--station"}, "--station needs a folder"},
        {{"--station="}, "--station needs a folder"},
        {{"--station", "a", "--station", "b"}, "--station given twice"},
        {{"--station", "a", "--default-station"}, "--station and --default-station cannot go together"},
    };
    for (const Refused& r : refused) {
        const auto line = parse_command_line(r.arguments);
        ASSERT_FALSE(line.ok()) << r.said;
        EXPECT_EQ(line.error(), r.said);
    }
}

TEST(StationFolder, MadeWithItsStatusFolderAndReadmeAndNeverOverwritten) {
    test::TempDir home;
    const fs::path station = home / "Vistamat";
    ASSERT_TRUE(prepare_station_folder(station).ok());
    EXPECT_TRUE(fs::is_directory(station / "Status"));
    const auto readme = read_whole_file(station / "README.txt");
    ASSERT_TRUE(readme.ok());
    // Only the presence of each name is checked, so the text around them may be rewritten freely.
    for (const char* named : {"Config.xml", "Status/OnAir.gif", "Status/OffAir.gif", "LastImage/", "vistamat.log"}) {
        EXPECT_NE(readme.value().find(named), std::string::npos) << named;
    }

    // The folder is prepared again over contents that the first call cannot have written, so any
    // rewriting would show. The second call must still report success: existing files are no
    // error.
    test::write_file(station / "README.txt", "mes notes");
    test::write_file(station / "Config.xml", "<Config/>");
    ASSERT_TRUE(prepare_station_folder(station).ok());
    EXPECT_TRUE(test::file_holds(station / "README.txt", "mes notes"));
    EXPECT_TRUE(test::file_holds(station / "Config.xml", "<Config/>"));
}

// A bare start in a folder without settings must not scatter station
// files there and show empty profiles: it goes to the user's station.
TEST(StationChoice, BareStartUsesTheCurrentFolderOnlyWhenItHoldsSettings) {
    // Whether the current folder holds settings is handed to choose_station() as a bool, so these
    // folders need not exist on the machine running the test.
    const fs::path here = "/home/f4abc/src";
    const fs::path home_station = "/home/f4abc/Vistamat";
    struct Case {
        std::vector<std::string> arguments;
        bool here_has_config;
        fs::path default_folder;
        fs::path folder;
        bool is_default;
        bool says_why;
    };
    // A relative folder is joined to the current one: "relais" gives /home/f4abc/src/relais, while
    // /srv/sstv stays as it is. `--default-station` wins even where the current folder has
    // settings, and gives no reason since the user asked for it; only the silent move away from
    // the current folder is explained.
    const Case cases[] = {
        {{}, true, home_station, here, false, false},
        {{}, false, home_station, home_station, true, true},
        {{}, false, "", here, false, false},  // no account entry: as before
        {{"--station", "relais"}, false, home_station, here / "relais", false, false},
        {{"--station", "/srv/sstv"}, false, home_station, "/srv/sstv", false, false},
        {{"--default-station"}, true, home_station, home_station, true, false},
    };
    for (const Case& c : cases) {
        const auto line = parse_command_line(c.arguments);
        ASSERT_TRUE(line.ok());
        const StationChoice choice = choose_station(line.value(), here, c.here_has_config, c.default_folder);
        EXPECT_EQ(choice.folder, c.folder);
        EXPECT_EQ(choice.is_default, c.is_default);
        EXPECT_EQ(!choice.reason.empty(), c.says_why) << choice.reason;
        // The reason has to name the folder that was passed over, or the user could not tell which
        // one lacked settings.
        if (c.says_why) {
            EXPECT_NE(choice.reason.find(here.string()), std::string::npos) << choice.reason;
        }
    }
}

// The program with no display at all: these options must not need one.
TEST(ProgramOptions, VersionHelpAndMistakesNeedNoWindow) {
    const std::string program = VISTAMAT_BINARY;
    // The shell is needed for the redirections in `streams`, which decide what ends up in the
    // captured output. Both display variables are unset, so the result is the same on a desktop as
    // on a build machine.
    const auto run = [&](const std::string& arguments, const std::string& streams) {
        return test::run_command({"sh", "-c", "unset DISPLAY WAYLAND_DISPLAY; '" + program + "' " + arguments + " " + streams});
    };
    // Standard error is thrown away, so the text compared must have come from standard output,
    // where a script would read it.
    const auto version = run("--version", "2>/dev/null");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, std::string("vistamat ") + VISTAMAT_VERSION + "\n");
    const auto help = run("--help", "2>/dev/null");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output, usage_text());

    const auto unknown_out = run("--bogus", "2>/dev/null");
    EXPECT_EQ(unknown_out.exit_code, 2);
    EXPECT_EQ(unknown_out.output, "") << "nothing on standard output";
    // The order of the redirections matters: standard error first joins the captured output, then
    // standard output alone goes to /dev/null. The other way round, both would be lost.
    const auto unknown_err = run("--bogus", "2>&1 >/dev/null");
    EXPECT_EQ(unknown_err.exit_code, 2);
    EXPECT_EQ(unknown_err.output, "vistamat: unknown option: --bogus\n\n" + usage_text());

    // A well-formed command line whose folder cannot be used exits with 1, where a mistake in the
    // options exits with 2, and the usage text is not repeated.
    const auto missing = run("--station /nonexistent/station", "2>&1");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, "Error: the station folder /nonexistent/station is not a folder\n");
}

TEST(AutostartEntry, ExecQuotesEveryFolderTheDesktopFormatAllows) {
    struct Case {
        std::string folder;
        std::string exec_argument;
    };
    // Two layers of escaping add up. Quoting the argument puts a backslash before a double quote,
    // dollar, backtick or backslash; the file's string format then doubles every backslash. So a"b
    // becomes a\"b, then a\\"b, and a single backslash ends as four. A percent sign is doubled
    // because it would otherwise start a field code, while spaces and apostrophes need only the
    // surrounding quotes.
    const Case cases[] = {
        {"/home/f4abc/Vistamat", R"("/home/f4abc/Vistamat")"},
        {"/home/f4abc/Relais nord", R"("/home/f4abc/Relais nord")"},
        {"/srv/l'été", R"("/srv/l'été")"},
        {R"(/srv/a"b)", R"("/srv/a\\"b")"},
        {"/srv/$HOME`x`", R"("/srv/\\$HOME\\`x\\`")"},
        {R"(/srv/back\slash)", R"("/srv/back\\\\slash")"},
        {"/srv/100%", R"("/srv/100%%")"},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.folder), c.exec_argument) << c.folder;
}

TEST(AutostartEntry, WrittenValidAndRemoved) {
    test::TempDir config;
    const fs::path file = config / "autostart" / "vistamat.desktop";
    // A space, double quotes and a percent sign in one name exercise the quoting in a real file,
    // which the validator then reads.
    const fs::path station = config / "Relais \"nord\" 100%";
    const Autostart autostart(file, "/usr/bin/vistamat", station);
    EXPECT_FALSE(autostart.enabled());

    ASSERT_TRUE(autostart.enable().ok());
    EXPECT_TRUE(autostart.enabled());
    const auto text = read_whole_file(file);
    ASSERT_TRUE(text.ok());
    // The newlines at both ends make this match a whole line, so nothing may follow the station's
    // argument.
    EXPECT_NE(text.value().find("\nExec=\"/usr/bin/vistamat\" --station " + desktop_exec_argument(station.string()) + "\n"),
              std::string::npos)
        << text.value();
    // An exit status of 0 can come with warnings, so the output must be empty too.
    const auto validated = test::run_command({"desktop-file-validate", file.string()});
    EXPECT_EQ(validated.exit_code, 0) << validated.output;
    EXPECT_EQ(validated.output, "");

    // The file exists at this point, so the answer can only come from comparing the station it
    // names.
    EXPECT_FALSE(Autostart(file, "/usr/bin/vistamat", config / "autre").enabled()) << "another station's entry";
    ASSERT_TRUE(autostart.disable().ok());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(autostart.disable().ok()) << "absent already";

    // A line break would end the Exec line inside the folder's name and turn the rest into a line
    // of its own, so such a folder is refused. The file was removed above, so its absence shows
    // that the failed enable() left nothing behind.
    const Autostart broken(file, "/usr/bin/vistamat", config / "a\nb");
    EXPECT_FALSE(broken.enable().ok());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vistamat

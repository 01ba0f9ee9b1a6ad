#pragma once

// What the command line asks for, and the per-user default station folder
// the desktop menu starts the program on.

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vistamat {

struct CommandLine {
    enum class Action { Run, Version, Help };
    Action action = Action::Run;
    // Run: the station folder named with --station, as given.
    std::filesystem::path station;
    // Run: --default-station, the user's ~/Vistamat.
    bool default_station = false;
};

// The arguments after the program's name. The error is one line saying
// what is wrong, for standard error before the usage.
Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments);

// What --help prints.
std::string usage_text();

// "vistamat {VERSION}".
std::string version_text();

// Where a run keeps its station, and why when it is not the folder asked.
struct StationChoice {
    std::filesystem::path folder;
    bool is_default = false;  // the user's default station, made if missing
    // Set when a bare start left the current folder for the default one:
    // a start in an unrelated folder would scatter station files there and
    // show empty settings. French, for the log's folder line.
    std::string reason;
};

// --station DIR (relative to `here`), --default-station, or with neither
// the current folder when it holds a Config.xml and the default station
// otherwise. `default_folder` is empty when the user has none; a bare
// start then keeps the current folder.
StationChoice choose_station(const CommandLine& line, const std::filesystem::path& here, bool here_has_config,
                             const std::filesystem::path& default_folder);

// Makes `folder` a station folder if it is not one yet: the folder, its
// Status/ folder and a README.txt saying what goes where. What exists is
// left as it is.
Result<void> prepare_station_folder(const std::filesystem::path& folder);

// ~/Vistamat for the user running the program (home from the account
// database, as for the password key); on Windows %USERPROFILE%\Vistamat,
// from the account's profile. Not Documents: a Documents folder that
// OneDrive keeps would sync the lock, the log and the publication journal
// while the program rewrites them, and its locks make replacing a file fail.
Result<std::filesystem::path> default_station_folder();

}  // namespace vistamat

/*
 * Turns the program's arguments into a station folder ready for use. parse_command_line checks the
 * options without touching the disk, choose_station picks between the named, current and default
 * folders from facts its caller supplies, and prepare_station_folder then creates what the chosen
 * folder lacks. Failures come back as a Result with the text to show, so nothing here prints or
 * exits.
 */
#include "app/command_line.hpp"


#include "app/version.hpp"
#include "config/user_files.hpp"
#include "util/atomic_file.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

namespace {

// Written only where there is no README.txt yet, so a change to this text does not reach the
// folders that already have one.
constexpr const char* STATION_README =
    "Dossier de station Vistamat\n"
    "===========================\n"
    "\n"
    "Config.xml          les quatre profils (FTP1 à FTP4), réglés dans la vue ⚙ de la\n"
    "                    fenêtre ; les mots de passe y sont protégés.\n"
    "Status/OnAir.gif    votre image « en service » et votre image « hors service » :\n"
    "Status/OffAir.gif   mettez-les ici ; chaque serveur les reçoit sous le nom\n"
    "                    Status.gif quand la station se connecte et quand elle s'arrête.\n"
    "LastImage/          la dernière image publiée par chaque flux (Ftp1.jpg à Ftp4.jpg).\n"
    "vistamat.log        le journal de la fenêtre, avec la date (vistamat.log.1 : le\n"
    "                    précédent, gardé à 5 Mo).\n"
    "vistamat.lock       tenu par le programme pendant qu'il tourne.\n"
    "state/              ce que la station garde d'un démarrage à l'autre : les images\n"
    "                    publiées restées dans un dossier Local, et la publication en\n"
    "                    cours, qu'un redémarrage après une coupure termine.\n"
    "\n"
    "Les images reçues sont lues dans le dossier « Local » de chaque profil, qui peut\n"
    "être ailleurs ; après publication, chacune est rangée dans un sous-dossier de ce\n"
    "dossier Local portant le nom du profil.\n";

}  // namespace

// Expects the arguments without the program's own name, which would be refused as an unknown
// option. Reading goes on after --help, so "--help --foo" is still an error.
Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool station_named = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            line.action = CommandLine::Action::Help;
        } else if (argument == "--version") {
            // Help wins over the version in either order.
            if (line.action != CommandLine::Action::Help) line.action = CommandLine::Action::Version;
        } else if (argument == "--default-station") {
            line.default_station = true;
        } else if (argument == "--station" || argument.starts_with("--station=")) {
            if (station_named) return Error{"--station given twice"};
            station_named = true;
            std::string folder;
            if (argument == "--station") {
                if (i + 1 == arguments.size()) return Error{"--station needs a folder"};
                // The next argument is taken whatever it looks like: "--station --help" names a
                // folder called "--help". Advancing i keeps the loop from reading it again as an
                // option.
                folder = arguments[++i];
            } else {
                folder = argument.substr(std::string_view("--station=").size());
            }
            // Catches "--station=" as well as an empty argument after --station. choose_station
            // reads an empty path as no option given, so letting one through would silently pick
            // another folder.
            if (folder.empty()) return Error{"--station needs a folder"};
            line.station = utf8_path(folder);
        } else {
            return Error{"unknown option: " + argument};
        }
    }
    // Tested after the loop, as the two options may come in either order.
    if (station_named && line.default_station) return Error{"--station and --default-station cannot go together"};
    return line;
}

// An explicit option comes first, then a current folder that holds a configuration, then the
// default folder. The second field of the result is true exactly when the default folder is
// chosen.
StationChoice choose_station(const CommandLine& line, const std::filesystem::path& here, bool here_has_config,
                             const std::filesystem::path& default_folder) {
    if (line.default_station) return {default_folder, true, {}};
    // A relative folder is taken from `here`, while an absolute one replaces it: from /home/a,
    // "club" gives /home/a/club and "/srv/club" stays /srv/club.
    if (!line.station.empty()) return {here / line.station, false, {}};
    // Without a default folder, the current one serves even with no configuration in it.
    if (here_has_config || default_folder.empty()) return {here, false, {}};
    // The one case that carries a message: the folder used is neither the current one nor one
    // asked for.
    return {default_folder, true, "station par défaut : pas de Config.xml dans " + path_text(here)};
}

std::string usage_text() {
    return "Usage: vistamat [--station DIR | --default-station]\n"
           "       vistamat --version | --help\n"
           "\n"
           "Publishes received SSTV pictures to up to four FTP or FTPS servers.\n"
           "\n"
           "  --station DIR      the station folder (Config.xml, Status/, LastImage/,\n"
           "                     vistamat.log); without an option, the current folder\n"
           "  --default-station  the user's station folder, ~/Vistamat (on Windows,\n"
           "                     %USERPROFILE%\\Vistamat), made on first start (what\n"
           "                     the desktop menu and the Start menu use)\n"
           "  --version          print the version\n"
           "  --help             print this help\n"
           "\n"
           "Exit status: 0 normal end; 1 the station folder cannot be used or another\n"
           "Vistamat runs in it, or the window cannot open; 2 bad usage.\n";
}

std::string version_text() { return std::string("vistamat ") + VERSION; }

// Can be run at each start: folders already there are no error, and an existing README.txt is left
// as it is.
Result<void> prepare_station_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // Makes the station folder itself on the way to Status.
    std::filesystem::create_directories(folder / "Status", error);
    if (error) return Error{os_error_text(path_text(folder), error.value())};
    const auto readme = folder / "README.txt";
    // When its presence cannot be determined, the README is passed over without an error, and the
    // station can still start.
    if (std::filesystem::exists(readme, error) || error) return {};
    if (auto written = replace_file(readme, STATION_README); !written) {
        return Error{path_text(readme) + ": " + written.error()};
    }
    return {};
}

Result<std::filesystem::path> default_station_folder() {
    auto home = user_home_folder();
    if (!home) return home;
    return home.value() / "Vistamat";
}

}  // namespace vistamat

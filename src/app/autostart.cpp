#include "app/autostart.hpp"

#include <cstdlib>

#include "config/user_files.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

std::string desktop_exec_argument(std::string_view argument) {
    // Inside the Exec key's double quotes, these four are escaped with a
    // backslash; then the file's string escapes double every backslash.
    // A lone % would start a field code.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

namespace {

// A line break in a key's value would end it: such a folder cannot be
// written in an entry, and none is written.
bool fits_one_line(const std::string& text) { return text.find_first_of("\n\r") == std::string::npos; }

}  // namespace

std::string autostart_entry(const std::filesystem::path& program, const std::filesystem::path& station) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vistamat\n"
           "Comment=Publier les images SSTV reçues (station " + path_text(station.filename()) + ")\n"
           "Exec=" + desktop_exec_argument(path_text(program)) + " --station " + desktop_exec_argument(path_text(station)) +
           "\n"
           "Icon=vistamat\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> user_autostart_file() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return utf8_path(config) / "autostart" / "vistamat.desktop";
    }
    auto home = user_home_folder();
    if (!home) return Error{home.error()};
    return home.value() / ".config" / "autostart" / "vistamat.desktop";
}

bool Autostart::enabled() const {
    if (file_.empty()) return false;
    auto text = read_whole_file(file_, 1 << 16);
    return text && text.value() == autostart_entry(program_, station_);
}

Result<void> Autostart::enable() const {
    if (file_.empty()) return Error{"pas de dossier de démarrage automatique sans compte utilisateur"};
    if (!fits_one_line(path_text(program_)) || !fits_one_line(path_text(station_))) {
        return Error{"le chemin du dossier de la station contient un saut de ligne"};
    }
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) return Error{path_text(file_.parent_path()) + " : " + os_error_text(error.value())};
    auto written = replace_file(file_, autostart_entry(program_, station_));
    if (!written) return Error{path_text(file_) + " : " + written.error()};
    return {};
}

Result<void> Autostart::disable() const {
    if (file_.empty()) return {};
    std::error_code error;
    std::filesystem::remove(file_, error);
    if (error) return Error{path_text(file_) + " : " + os_error_text(error.value())};
    return {};
}

}  // namespace vistamat

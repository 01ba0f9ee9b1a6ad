#include "app/autostart.hpp"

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

std::string windows_command_argument(std::string_view argument) {
    // As the C runtime and CommandLineToArgvW split a command line:
    // backslashes are literal except before a double quote, where each
    // doubled pair gives one. Only the run before a quote, or before the
    // closing quote ("C:\\"), needs doubling.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') quoted.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string autostart_command(const std::filesystem::path& program, const std::filesystem::path& station) {
    return windows_command_argument(path_text(program)) + " --station " + windows_command_argument(path_text(station));
}

}  // namespace vistamat

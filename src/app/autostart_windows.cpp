/*
 * Keeps the autostart setting as a string value in the current user's registry. The Autostart
 * object holds its place as a path, which location_of splits into key and value name before each
 * registry call. enable writes the command autostart_command builds, and enabled reads it back and
 * compares, so a command for another program or station counts as not enabled.
 */
#include <windows.h>

#include <optional>
#include <string>

#include "app/autostart.hpp"
#include "util/path_text.hpp"
#include "util/wide.hpp"

namespace vistamat {

namespace {

constexpr std::wstring_view kCurrentUser = L"HKEY_CURRENT_USER";

// The key under HKEY_CURRENT_USER and the value's name, from the path-like
// name user_autostart_file gives; nothing when it is not one.
struct Location {
    std::wstring key;
    std::wstring value;
};
std::optional<Location> location_of(const std::filesystem::path& entry) {
    const std::wstring text = entry.wstring();
    const std::size_t first = text.find(L'\\');
    const std::size_t last = text.rfind(L'\\');
    // At least two backslashes are needed: "HKEY_CURRENT_USER\Run" has one, which leaves no room
    // for both a key and a value name. An empty path has none and ends here too.
    if (first == std::wstring::npos || first == last || text.substr(0, first) != kCurrentUser) return std::nullopt;
    // "HKEY_CURRENT_USER\Software\Run\Vistamat" gives the key "Software\Run" and the value
    // "Vistamat".
    return Location{text.substr(first + 1, last - first - 1), text.substr(last + 1)};
}

std::string registry_error(const std::filesystem::path& entry, LSTATUS status) {
    return path_text(entry) + " : " + windows::error_message(static_cast<unsigned long>(status));
}

}  // namespace

Result<std::filesystem::path> user_autostart_file() {
    return std::filesystem::path(std::wstring(kCurrentUser) + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vistamat");
}

bool Autostart::enabled() const {
    const auto at = location_of(file_);
    if (!at) return false;
    // Far longer than any command the program writes.
    std::wstring value(4096, L'\0');
    // Counted in bytes, not characters: 4096 characters of 2 bytes make 8192. The call replaces it
    // with the size read, and fails if the value is longer.
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, at->key.c_str(), at->value.c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                       &size) != ERROR_SUCCESS) {
        return false;
    }
    // The size includes the ending null: "ab" comes back as 6 bytes, so 3 characters, and the loop
    // below drops the last.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return windows::narrow(value) == autostart_command(program_, station_);
}

Result<void> Autostart::enable() const {
    if (file_.empty()) return Error{"pas de clé de démarrage automatique sans compte utilisateur"};
    const auto at = location_of(file_);
    if (!at) return Error{path_text(file_) + " : pas une clé de HKEY_CURRENT_USER"};
    const std::wstring command = windows::wide(autostart_command(program_, station_));
    // The size is in bytes and must count the ending null, hence the + 1.
    const LSTATUS status =
        ::RegSetKeyValueW(HKEY_CURRENT_USER, at->key.c_str(), at->value.c_str(), REG_SZ, command.c_str(),
                          static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return Error{registry_error(file_, status)};
    return {};
}

Result<void> Autostart::disable() const {
    const auto at = location_of(file_);
    if (!at) return {};
    const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, at->key.c_str(), at->value.c_str());
    // A value already absent is the state asked for, not a failure.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Error{registry_error(file_, status)};
    return {};
}

}  // namespace vistamat

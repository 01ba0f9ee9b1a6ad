#include <windows.h>

#include "toolkit/desktop_theme.hpp"

namespace vistamat::toolkit {

// The "Choose your app mode" setting of Windows 10 and later, kept in the
// user's own registry hive: a local read that never waits. Older systems,
// and accounts that never changed the setting, have no value at all.
ColorScheme desktop_color_scheme() {
    DWORD light = 0;
    DWORD size = sizeof light;
    const LSTATUS status =
        ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (status != ERROR_SUCCESS) return ColorScheme::NoPreference;
    switch (light) {
        case 0: return ColorScheme::Dark;
        case 1: return ColorScheme::Light;
        default: return ColorScheme::NoPreference;
    }
}

}  // namespace vistamat::toolkit

#pragma once

// The desktop's light or dark preference, asked once at start: from the
// desktop portal over D-Bus (org.freedesktop.appearance color-scheme) on
// Linux, from the user's app mode in the registry on Windows.

namespace vistamat::toolkit {

enum class ColorScheme { NoPreference, Dark, Light };

// NoPreference when there is no session bus, no portal, or no answer
// within a short time (never blocks longer than that); on Windows, when the
// setting is absent.
ColorScheme desktop_color_scheme();

}  // namespace vistamat::toolkit

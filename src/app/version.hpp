#pragma once

namespace vistamat {

// The release, as the package and `vistamat --version` give it.
inline constexpr const char* VERSION = "0.1.18";

}  // namespace vistamat

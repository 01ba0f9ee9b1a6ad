#pragma once

namespace vistamat {

// The release, as the package and `vistamat --version` give it; the build
// passes it from the project's version.
inline constexpr const char* VERSION = VISTAMAT_VERSION;

}  // namespace vistamat

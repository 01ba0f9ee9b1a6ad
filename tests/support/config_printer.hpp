#pragma once

// Lets GoogleTest show a Config that differs as its non-empty members rather
// than as a dump of bytes.

#include <ostream>

#include "config/config.hpp"

namespace vistamat {

void PrintTo(const Config& config, std::ostream* out);

}  // namespace vistamat

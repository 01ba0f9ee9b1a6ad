#pragma once

// A small window that says one thing and waits for OK: what a program
// started from a desktop menu has instead of a terminal, when it cannot
// start.

#include <string>

#include "util/result.hpp"

namespace vistamat::toolkit {

// Blocks until the user clicks OK or closes the window. Fails, as run_app
// does, when no window can be opened (no display).
Result<void> show_message(const std::string& title, const std::string& text, bool dark);

}  // namespace vistamat::toolkit

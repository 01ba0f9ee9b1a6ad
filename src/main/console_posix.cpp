#include <cstdio>

#include "main/console.hpp"

namespace vistamat {

void attach_parent_console() {}

void report_start_failure(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }

}  // namespace vistamat

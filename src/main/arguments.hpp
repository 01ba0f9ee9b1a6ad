#pragma once

// The command line's arguments after the program's name, as UTF-8 like all
// text inside the program. POSIX hands them over as they were typed. On
// Windows `argv` is in the ANSI code page, which cannot hold every name (a
// Cyrillic station folder on a French system), so they are taken again from
// the system's UTF-16 command line.

#include <string>
#include <vector>

namespace vistamat {

std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace vistamat

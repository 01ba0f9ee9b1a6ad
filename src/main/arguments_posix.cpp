/*
 * Copies argv from its second entry; an argc of zero gives an empty list.
 */
#include "main/arguments.hpp"

namespace vistamat {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vistamat

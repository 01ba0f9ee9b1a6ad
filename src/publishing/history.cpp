/*
 * Works out from plain numbers and names which picture each step of the shift touches and where an
 * interrupted shift resumes.
 */
#include "publishing/history.hpp"

#include <set>

namespace vistamat {

std::string history_name(int index) { return "image" + std::to_string(index) + ".jpg"; }

RotationStep rotation_step(int index) {
    if (index == 0) return {history_name(HISTORY_DEPTH), std::nullopt};
    const int from = HISTORY_DEPTH - index;
    return {history_name(from), history_name(from + 1)};
}

int first_missing(const std::vector<std::string>& names) {
    const std::set<std::string> present(names.begin(), names.end());
    for (int index = 1; index <= HISTORY_DEPTH; ++index) {
        // With only image12.jpg missing this returns 12, and image11.jpg is the next to move.
        if (!present.contains(history_name(index))) return index;
    }
    return HISTORY_DEPTH + 1;
}

}  // namespace vistamat

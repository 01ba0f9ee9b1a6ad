/*
 * Steps count down from the oldest picture, so each rename lands on a name the previous step
 * freed.
 */
#include "stream/history.hpp"

namespace vistamat {

std::string history_name(int index) { return "image" + std::to_string(index) + ".jpg"; }

RotationStep rotation_step(int index) {
    if (index == 0) return {history_name(HISTORY_DEPTH), std::nullopt};
    const int from = HISTORY_DEPTH - index;
    return {history_name(from), history_name(from + 1)};
}

}  // namespace vistamat

#pragma once

// The history a stream keeps on its server: image1.jpg (newest) to
// image{HISTORY_DEPTH}.jpg, shifted down by one before each new picture goes
// up as image1.jpg. Plain values, no network.

#include <optional>
#include <string>
#include <vector>

namespace vistamat {

inline constexpr int HISTORY_DEPTH = 30;

// "image{index}.jpg".
std::string history_name(int index);

// One step of the shift: the oldest picture deleted (no `to`), or one
// picture renamed a place down.
struct RotationStep {
    std::string from;
    std::optional<std::string> to;
};

// The shift in order: DELE image30.jpg, then image29.jpg to image30.jpg, and
// so on down to image1.jpg to image2.jpg.
inline constexpr int ROTATION_STEPS = HISTORY_DEPTH;
RotationStep rotation_step(int index);

// Where a shift cut short by a crash resumes. A shift runs from the top
// down and each step leaves the place it emptied to the step below, so the
// first name missing from the history, counting from image1.jpg, is the
// place the next step fills: 1 when the shift is complete, and
// HISTORY_DEPTH + 1 (a shift from the start) when nothing is missing.
// `names`: what the server's folder holds.
int first_missing(const std::vector<std::string>& names);

}  // namespace vistamat

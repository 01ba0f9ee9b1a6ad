#pragma once

// The history a stream keeps on its server: image1.jpg (newest) to
// image{HISTORY_DEPTH}.jpg, shifted down by one before each new picture goes
// up as image1.jpg. Plain values, no network.

#include <optional>
#include <string>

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

// How far the shift for the next picture has gone. It describes the
// server's history, not the picture: once a step is done, doing it again
// would delete or overwrite a picture that was already moved. So a failed
// attempt resumes where it stopped, an upload retried after a complete
// shift shifts nothing, and a different picture that comes first meanwhile
// takes the free place. Memory only: after a restart the shift starts
// afresh, which costs at most one picture's shift done twice.
class RotationProgress {
public:
    bool complete() const { return done_ >= ROTATION_STEPS; }
    // The step to do next; only while not complete.
    RotationStep next() const { return rotation_step(done_); }
    void step_done() { ++done_; }
    // The picture is on the server: the next one needs a shift of its own.
    void picture_stored() { done_ = 0; }

private:
    int done_ = 0;
};

}  // namespace vistamat

#pragma once

// The system's own dialog for choosing a folder, where the system gives
// programs one to call: Windows' file dialog in its folder mode. Linux has
// none here (its desktops offer theirs through a portal this layer does
// not speak), and the window draws a browser of its own instead.
//
// The dialog runs on a thread of its own. The window's loop goes on
// meanwhile, so the log and the previews stay live while the operator
// browses, and the dialog's own message loop never runs inside a frame.
// That thread's COM apartment is the dialog's alone: the GUI thread's is
// left as GLFW has it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace vistamat::toolkit {

// The folder chosen, or nothing when the operator cancelled.
using FolderChoice = std::optional<std::filesystem::path>;

class FolderDialog {
public:
    // Whether this system has a dialog to show.
    static bool available();

    // Shows the dialog titled `title` over the window that is active on the
    // calling thread, starting at `start` or, when that folder is gone, at
    // its nearest parent that is there. `answered` is called from the
    // dialog's thread once it closes, so that the window's loop wakes.
    // Fails at once on a system without a dialog.
    static Result<FolderDialog> open(const std::string& title, const std::filesystem::path& start,
                                     std::function<void()> answered);

    FolderDialog(FolderDialog&&) noexcept = default;
    FolderDialog& operator=(FolderDialog&&) noexcept = default;
    // A dialog still open stays until the operator closes it or the
    // program ends: nothing outside its thread may close it, and waiting
    // for it would hold the window.
    ~FolderDialog() = default;

    // Nothing while the dialog is open; then, once, what the operator
    // chose, or why the dialog could not be shown.
    std::optional<Result<FolderChoice>> take_answer();

private:
    struct Shared;
    explicit FolderDialog(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

}  // namespace vistamat::toolkit

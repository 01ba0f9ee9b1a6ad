#pragma once

// Choosing a folder: the system's own dialog where the toolkit has one
// (Windows), else a small browser drawn here (Linux).
//
// The browser never reads the disk on the GUI thread: a folder on a slow or
// unreachable share would freeze the window. Each listing is read on a
// thread of its own, which wakes the window when it is done; meanwhile the
// browser shows "Lecture…" and can still be left for another folder, the
// late answer then being ignored. Folder names are input like any other
// (anyone who can write the folder names them) and are shown printable.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/folder_dialog.hpp"
#include "toolkit/window.hpp"
#include "util/result.hpp"

namespace vistamat::ui {

// A folder inside the one shown: its name as the window shows it, and the
// path it opens. A link to a folder is one too: the operator may mean it.
struct Subfolder {
    std::string shown;
    std::filesystem::path path;
};

// What a listing found: the folder read (the one asked for, or the one
// fallen back on), and its subfolders sorted by name regardless of case
// and accents, hidden ones (".name") left out; or why it could not be read.
struct FolderListing {
    std::filesystem::path folder;
    Result<std::vector<Subfolder>> subfolders;
};

// A small window: the folder's path, "Dossier parent", "Dossier personnel",
// its subfolders (a click opens one), then "Choisir ce dossier" and
// "Annuler".
class FolderBrowser {
public:
    // `title` is the window's, "Choisir le dossier Local".
    explicit FolderBrowser(std::string title);
    ~FolderBrowser();
    FolderBrowser(const FolderBrowser&) = delete;
    FolderBrowser& operator=(const FolderBrowser&) = delete;

    bool is_open() const { return open_; }
    // Opens at `field`, a folder as typed in the settings (UTF-8): at that
    // folder when it is one, else at its nearest parent that is, else (an
    // empty or relative path, none of them there) at the home folder.
    // `note`, when given, shows above the path: why the system's dialog is
    // not the one open.
    void open(toolkit::Context& context, std::string_view field, std::string note = {});
    void close() { open_ = false; }

    // Draws the window while it is open. In the frame "Choisir ce dossier"
    // is clicked: the folder shown, and the window closes. "Annuler" and
    // the title bar's close button close it with nothing.
    std::optional<std::filesystem::path> show(toolkit::Context& context);

private:
    // Where a read lands: at the folder asked for, at its nearest parent
    // that is a folder (or at home), or at home.
    enum class Start : std::uint8_t { Exactly, NearestThere, Home };
    static FolderListing find_and_list(const std::filesystem::path& folder, Start start);
    // Reads the folder `start` leads to from `folder` in the background;
    // the window shows "Lecture…" until the answer comes.
    void read(toolkit::Context& context, std::filesystem::path folder, Start start);
    void take_listing();
    // The subfolders, or what stands instead; `next` is set to the one
    // clicked.
    void draw_list(std::optional<std::filesystem::path>& next);

    struct Mailbox;
    std::string title_;
    std::string note_;
    bool open_ = false;
    std::filesystem::path folder_;
    // Nothing while the folder is being read.
    std::optional<Result<std::vector<Subfolder>>> listing_;
    std::uint64_t awaited_ = 0;
    std::shared_ptr<Mailbox> mailbox_;
};

// The settings' folder field's button: opens the system's dialog where
// there is one, else the browser (and the browser too when the system's
// dialog fails to open).
class FolderPicker {
public:
    explicit FolderPicker(std::string title);

    // While the system's dialog or the browser is open.
    bool is_open() const { return dialog_.has_value() || browser_.is_open(); }
    // `field` as FolderBrowser::open takes it.
    void open(toolkit::Context& context, std::string_view field);

    // Once a frame, open or not. The folder chosen, as the settings hold
    // it (UTF-8), in the one frame it is.
    std::optional<std::string> show(toolkit::Context& context);

private:
    std::string title_;
    std::string field_;
    std::optional<toolkit::FolderDialog> dialog_;
    FolderBrowser browser_;
};

// Reads `folder`: its subfolders as the browser lists them. On the calling
// thread; the browser calls it on threads of its own. A name that is not
// text (bytes that are not UTF-8 on Linux, a lone surrogate on Windows) is
// left out: the settings, which are UTF-8, could not hold a path through it.
FolderListing list_folder(const std::filesystem::path& folder);

}  // namespace vistamat::ui

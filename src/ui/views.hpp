#pragma once

// The pieces one frame is made of. Each view keeps its own view state; the
// application's data and actions are the core's. No view touches a file,
// a socket or the runtime.

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "toolkit/window.hpp"
#include "ui/folder_browser.hpp"

namespace vistamat {

// What the central panel shows.
enum class View : std::uint8_t { Log = 0, Previews = 1, Settings = 2 };

}  // namespace vistamat

namespace vistamat::ui {

// 📡 (which opens "À propos"), the three view buttons, the theme and quit
// buttons.
class TopPanel {
public:
    View view() const { return view_; }
    void select(View view) { view_ = view; }
    // The panel's height, and what its buttons asked for in this frame.
    struct Shown {
        float height = 0.0f;
        bool about = false;
        bool quit = false;
    };
    Shown show(toolkit::Context& context);

private:
    View view_ = View::Log;
};

// The log, following new lines while it is scrolled to the bottom. Once it
// is full each new line drops the oldest: a reader scrolled up stays on the
// lines being read.
class LogView {
public:
    // True when the first-start guide's button asks for ⚙.
    bool show(Application& core);

private:
    // The last frame's lines: a hash of each, and where each began from the
    // top of the log, with one more entry for where the last one ended.
    std::vector<std::size_t> hashes_;
    std::vector<float> tops_;
    float scroll_ = 0.0f;
    bool following_ = true;
};

// The four cards, in as many columns as card_layout finds room for, and
// the zoom window of one of them.
class PreviewsView {
public:
    std::optional<Slot> zoomed_stream() const { return zoomed_; }
    void show(const Application& core, toolkit::Context& context);
    // Opens centred on the main window, the picture as large as 90 % of the
    // main window's width and height hold it, on an opaque background; the
    // user may resize it, the picture following.
    void show_zoom_window(const Application& core, toolkit::Context& context);

private:
    std::optional<Slot> zoomed_;
};

// Under the connection test: the certificate the profile's server had
// refused, with "Faire confiance à ce certificat", and its pin with
// "Oublier". A key that changed since it was trusted comes with a warning,
// and trusting the new one, like forgetting, asks first.
class CertificateTrust {
public:
    void show(Application& core, Slot stream);

private:
    enum class Question : std::uint8_t { None, TrustNewKey, Forget };
    void ask(Question question, Slot stream, const std::string& server);
    // ✅ `yes` and "Annuler" on one row; true when `yes` was clicked.
    bool confirmed(const char* yes);

    Question asking_ = Question::None;
    Slot asked_for_{1};
    std::string asked_server_;
};

// The command that reads a server's certificate fingerprint without this
// program, as the changed-key warning shows it: `server` is "host:port".
std::string certificate_command(const std::string& server);

class SettingsView {
public:
    Slot selected_profile() const { return selected_; }
    void select_profile(Slot slot) { selected_ = slot; }
    // True when 💾 was clicked.
    bool show(Application& core, toolkit::Context& context);
    const FolderPicker& folder_picker() const { return picker_; }
    // The folder picker 📁 opened, once a frame whatever the view shown:
    // it stays open, and its answer lands, while the operator looks at the
    // log.
    void show_folder_picker(Application& core, toolkit::Context& context);

private:
    void local_row(Application& core, toolkit::Context& context, Slot slot, float indent);

    Slot selected_{1};
    CertificateTrust trust_;
    FolderPicker picker_{"Choisir le dossier Local"};
    Slot picking_for_{1};
};

// A question in a small window pinned to the centre of the main window,
// answered ✅ OUI or ❌ NON: "Sauvegarder et redémarrer les flux ?". It
// cannot be folded away, since the central panel stays disabled while it is
// open.
class ConfirmationWindow {
public:
    enum class Answer : std::uint8_t { None, Yes, No };

    // `title` is the window's ImGui name ("Confirmation", or
    // "Confirmation##quit" to show the same title on another window).
    ConfirmationWindow(const char* title, const char* question) : title_(title), question_(question) {}
    bool is_open() const { return open_; }
    void open() { open_ = true; }
    void close() { open_ = false; }
    // The answer clicked in this frame, which closes the window; nothing
    // while it is closed.
    Answer show();

private:
    const char* title_;
    const char* question_;
    bool open_ = false;
};

// Begins a question's window: pinned to the centre of the main window,
// sized to its content, never folded away. Ended with ImGui::End() whatever
// it gives, as ImGui::Begin is.
bool begin_question(const char* title);

// Before a quit that would lose edits: names the profiles edited, and offers
// "💾 Sauvegarder et quitter", "Quitter sans sauvegarder" and "Annuler".
class QuitPrompt {
public:
    enum class Answer : std::uint8_t { None, SaveAndQuit, QuitWithoutSaving, Cancel };

    bool is_open() const { return open_; }
    void open() { open_ = true; }
    void close() { open_ = false; }
    // The answer clicked in this frame, which closes the window; nothing
    // while it is closed.
    Answer show(const Application& core);

private:
    bool open_ = false;
};

// "À propos de Vistamat": the version, the licence, the station folder (with
// a button that shows it in the file manager) and the log file.
class AboutWindow {
public:
    bool is_open() const { return open_; }
    void open() { open_ = true; }
    // Nothing while it is closed; its title bar's button closes it.
    void show(Application& core, toolkit::Context& context);

private:
    bool open_ = false;
};

}  // namespace vistamat::ui

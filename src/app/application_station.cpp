// The application core's side of setting a station up: the Local folder of
// each profile as the operator types it, and the status pictures. The
// folders are looked at on the runtime, never on the GUI thread: a network
// share that does not answer must not freeze the window.

#include <asio/post.hpp>

#include "app/application.hpp"
#include "publishing/default_status_pictures.hpp"
#include "util/folder.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

// Puts the separator before each name but the first, so {"OnAir.gif", "OffAir.gif"} gives
// "Status/OnAir.gif, Status/OffAir.gif" and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "Status/" : ", Status/") + name;
    return text;
}

}  // namespace

// Asks for a check only when the typed path differs from the last one asked for, so calling it
// again with unchanged text costs one comparison. The answer comes back as a LocalFolderChecked
// event, for take_local_folder.
void Application::watch_local_folder(Slot slot) {
    const std::string& typed = edited_.profile(slot).DossierLocal;
    if (closing_ || typed == local_asked_[slot.index()]) return;
    local_asked_[slot.index()] = typed;
    // The task owns copies of the path and the sender and touches no member: edited_ may change
    // while a slow share is being looked at. It is mutable so that the path can be moved into the
    // event, once the check has used it.
    asio::post(runtime_, [slot, path = typed, events = sender_]() mutable {
        LocalFolderCheck check = vistamat::check_local_folder(utf8_path(path));
        events.send(event::LocalFolderChecked{slot, std::move(path), std::move(check), false, std::nullopt});
    });
}

// Gives nullptr while the path now typed has no answer yet, which covers a late answer about an
// earlier text. The pointer leads into local_checked_, whose content the next answer for this slot
// replaces.
const LocalFolderCheck* Application::local_folder_check(Slot slot) const {
    const auto& checked = local_checked_[slot.index()];
    if (!checked || checked->path != edited_.profile(slot).DossierLocal) return nullptr;
    return &checked->check;
}

// Makes no comparison with local_asked_, unlike watch_local_folder, so a creation that failed can
// be tried again on the same path. Recording the path there still spares a second check of it.
void Application::create_local_folder(Slot slot) {
    const std::string path = edited_.profile(slot).DossierLocal;
    if (closing_ || path.empty()) return;
    local_asked_[slot.index()] = path;
    asio::post(runtime_, [slot, path, events = sender_]() {
        // The operator's own choice of path, links included, as a stream
        // opens it.
        auto made = Folder::open(utf8_path(path), Folder::Create::Yes);
        std::optional<std::string> error;
        if (!made) error = made.error();
        // Looked at after the attempt, failed or not, so that the event describes the folder as
        // the attempt left it.
        LocalFolderCheck check = vistamat::check_local_folder(utf8_path(path));
        events.send(event::LocalFolderChecked{slot, path, std::move(check), true, std::move(error)});
    });
}

// `created` says that a creation was tried, not that it succeeded: `error` tells the two apart.
// Plain checks leave no line in the log. The answer is stored even if the text has changed since,
// as local_folder_check compares the paths.
void Application::take_local_folder(event::LocalFolderChecked checked) {
    if (checked.created) {
        // Only the shown text is repaired. The stored path keeps its bytes, or it would no longer
        // equal the profile's.
        const std::string shown = "Dossier local « " + utf8::replace_invalid(checked.path) + " »";
        if (checked.error) {
            add_line("[ERREUR] " + checked.slot.name() + ": " + shown + " non créé : " + *checked.error,
                     Severity::Error);
        } else {
            add_line(checked.slot.name() + ": " + shown + " créé", Severity::Success);
        }
    }
    local_checked_[checked.slot.index()] = std::move(checked);
}

// Reads the saved profiles, so an edit not yet saved does not count; one active profile is enough
// to answer false.
bool Application::needs_first_setup() const {
    for (const Slot slot : ALL_SLOTS) {
        if (config_flag(saved_.profile(slot).FtpActif)) return false;
    }
    return true;
}

namespace {

// A status folder that cannot be looked at is the streams' to report, when
// they try to send the picture.
std::vector<std::string> missing_in(const std::filesystem::path& folder) {
    auto missing = missing_status_pictures(folder);
    return missing ? std::move(missing).value() : std::vector<std::string>{};
}

}  // namespace

void Application::look_for_status_pictures() {
    // Sent with nothing made and no error, which take_status_pictures takes as a plain look at the
    // folder.
    asio::post(runtime_, [folder = station_.status_folder(), events = sender_]() {
        events.send(event::StatusPictures{missing_in(folder), {}, std::nullopt});
    });
}

void Application::make_status_pictures() {
    // One making at a time: the flag stays up until take_status_pictures receives the outcome.
    if (closing_ || making_status_pictures_ || missing_status_pictures_.empty()) return;
    making_status_pictures_ = true;
    asio::post(runtime_, [folder = station_.status_folder(), events = sender_]() {
        event::StatusPictures outcome;
        auto made = make_default_status_pictures(folder);
        if (made) {
            outcome.made = std::move(made).value();
        } else {
            outcome.error = made.error();
        }
        // Looked up again even after a failure, since some pictures may have been made before it.
        outcome.missing = missing_in(folder);
        events.send(std::move(outcome));
    });
}

void Application::take_status_pictures(event::StatusPictures pictures) {
    // Read before the flag is cleared: the notice that offers the button is not for an operator
    // who has just used it.
    const bool asked = making_status_pictures_;
    making_status_pictures_ = false;
    if (pictures.error) {
        add_line("[ERREUR] Images de statut non créées : " + *pictures.error, Severity::Error);
    } else if (!pictures.made.empty()) {
        add_line("Images de statut créées : " + joined(pictures.made) +
                     " (remplaçables par les vôtres, sous le même nom) ; les serveurs les reçoivent à leur "
                     "prochaine connexion",
                 Severity::Success);
    } else if (!asked && !pictures.missing.empty()) {
        add_line("[STATUS] Images de statut absentes : " + joined(pictures.missing) +
                     " ; sans elles, les serveurs ne sont pas marqués en l'air ou hors antenne. Le bouton « Créer "
                     "des images de statut » du journal en dessine de simples.",
                 Severity::Status);
    }
    missing_status_pictures_ = std::move(pictures.missing);
}

}  // namespace vistamat

/*
 * Draws the about window: licence text, the station's folder and the journal's path, rebuilt each
 * frame while open_ is set. AppState::update calls show every frame and opens the window when the
 * top panel asks. The folder button goes through the core, and a failure is read back from it with
 * folder_not_shown, so the error stays for as long as the core reports one.
 */
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/version.hpp"
#include "ui/log_colours.hpp"
#include "ui/views.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat::ui {

namespace {

void line(const std::string& text) { ImGui::TextUnformatted(text.c_str()); }

// A folder's name need not be UTF-8; what cannot be read shows as "�".
void path_line(const std::filesystem::path& path) { line(utf8::replace_invalid(path_text(path))); }

}  // namespace

void AboutWindow::show(Application& core, toolkit::Context& context) {
    if (!open_) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // As wide as a long path needs to wrap readably, as tall as its lines.
    const float width = std::min(440.0f * context.scale(), viewport->WorkSize.x);
    // Equal minimum and maximum widths fix the width, leaving the automatic resize only the height
    // to choose, up to the work area's. At scale 1.5 the width is 660 pixels, or less on a
    // narrower work area.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, viewport->WorkSize.y));
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("À propos de Vistamat", &open_, flags)) {
        ImGui::PushTextWrapPos(0.0f);
        line(std::string("Vistamat ") + VERSION);
        line("Publie les images SSTV reçues sur des serveurs FTP et FTPS.");
        ImGui::Spacing();
        line("Licence : GPL-3.0-or-later");
        line("Ce programme est un logiciel libre, fourni sans aucune garantie.");
        ImGui::Separator();
        line("Dossier de la station :");
        path_line(core.station().folder());
        if (ImGui::Button("Ouvrir le dossier")) core.open_station_folder();
        // Nothing else would show that no window came up.
        if (const auto& why = core.folder_not_shown()) {
            ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Error));
            ImGui::TextUnformatted(("Le dossier n'a pas pu être ouvert (" + *why + ") : ouvrez-le à la main.").c_str());
            ImGui::PopStyleColor();
            // Copies the path without the replacement path_line makes for display, since a
            // substituted character would no longer name the folder.
            if (ImGui::Button("Copier le chemin")) ImGui::SetClipboardText(path_text(core.station().folder()).c_str());
        }
        ImGui::Spacing();
        line("Journal :");
        path_line(core.station().log_file());
        ImGui::PopTextWrapPos();
    }
    // Dear ImGui needs End after every Begin, even one that returned false.
    ImGui::End();
}

}  // namespace vistamat::ui

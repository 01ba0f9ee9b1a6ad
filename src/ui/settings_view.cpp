#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "publishing/destination.hpp"
#include "publishing/local_folder.hpp"
#include "toolkit/fonts.hpp"
#include "ui/log_colours.hpp"
#include "ui/views.hpp"
#include "ui/wrapped_text.hpp"

namespace vistamat::ui {

namespace {

constexpr ImU32 ATTENTION_COLOUR = IM_COL32(230, 140, 0, 255);

// Writes only when the user toggles the box, so a hand-written "TRUE"
// survives until then.
void flag_row(const char* id, std::string& member) {
    bool ticked = config_flag(member);
    if (ImGui::Checkbox(id, &ticked)) member = ticked ? "true" : "false";
}

// Fields fill the widget column up to 40 em, room for a long host name or
// folder path: on a wide screen, stretched across it, a short entry would
// sit at one end of a bar the eye has to follow to the other.
constexpr float FIELD_EMS = 40.0f;

void field_width() {
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, ImGui::GetFontSize() * FIELD_EMS));
}

void field_help(const char* help) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", toolkit::with_emoji_glyphs(help).c_str());
}

// An empty field shows an example of what goes in it, greyed; hovering
// any field says what it is for.
void text_row(const char* id, std::string& member, const char* example, const char* help) {
    field_width();
    ImGui::InputTextWithHint(id, example, &member);
    field_help(help);
}

constexpr const char* NAME_HELP = "Un nom pour reconnaître ce profil dans le journal.\nExemple : Mon site";
constexpr const char* HOST_HELP =
    "L'adresse du serveur FTP, suivie de « :port » s'il n'utilise pas le port 21.\n"
    "Exemples : ftp.mon-site.fr   ftp.mon-site.fr:2121   192.168.1.20";
constexpr const char* USER_HELP = "L'identifiant du compte FTP donné par votre hébergeur.\nExemple : f4abc";
constexpr const char* PASS_HELP =
    "Le mot de passe de ce compte. Il est enregistré protégé, jamais en clair.";
constexpr const char* REMOTE_HELP =
    "Le dossier du serveur où vont image1.jpg … image30.jpg et Status.gif ;\n"
    "créé à la première connexion s'il n'existe pas.\nExemples : sstv   /www/sstv   /public_html/sstv";
constexpr const char* LOCAL_EXAMPLE = "dossier des images de votre décodeur";
constexpr const char* LOCAL_HELP =
    "Le dossier où votre décodeur SSTV enregistre les images reçues\n"
    "(son réglage d'enregistrement automatique des images). Chaque image\n"
    "y est publiée, puis rangée dans un sous-dossier au nom du profil.\n"
    "Exemples : /home/vous/sstv   C:\\Users\\vous\\Pictures\\SSTV\n"
    "📁 le choisit.";

// A stored password that could not be opened shows as such, not as an
// empty field; typing replaces it, and clearing the field then means no
// password.
void password_row(FtpProfile& profile) {
    field_width();
    bool edited = false;
    if (profile.password_unreadable()) {
        edited = ImGui::InputTextWithHint("##pass", "illisible : retapez-le", &profile.FtpPassw,
                                          ImGuiInputTextFlags_Password);
    } else {
        edited = ImGui::InputText("##pass", &profile.FtpPassw, ImGuiInputTextFlags_Password);
    }
    if (edited) profile.unreadable_password.clear();
}

// Buttons big enough to hit without aiming, the shown profile's pressed, an
// edited one's marked: edits in a profile out of sight are still there.
void profile_tabs(const Application& core, Slot& selected, float scale) {
    const ImVec2 size(40.0f * scale, 28.0f * scale);
    const std::vector<Slot> edited = core.edited_profiles();
    for (const Slot slot : ALL_SLOTS) {
        if (slot != ALL_SLOTS.front()) ImGui::SameLine();
        const bool shown = selected == slot;
        const bool marked = std::find(edited.begin(), edited.end(), slot) != edited.end();
        const std::string label = std::to_string(slot.number()) + (marked ? " ●" : "") + "##profile" +
                                  std::to_string(slot.number());
        if (shown) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button(label.c_str(), size)) selected = slot;
        if (shown) ImGui::PopStyleColor();
        if (marked && ImGui::IsItemHovered()) ImGui::SetTooltip("● Modifications non sauvegardées");
    }
}

// Under the remote folder, when another active profile publishes to the
// same folder of the same server: the two streams then wait for each other,
// which the operator would otherwise take for a slow server. Worked out
// from the fields as typed, so that it follows each key; four host fields
// are parsed, a trifle once a frame. Information, in the text colour: such
// a setting is allowed.
void shared_destination_line(const Config& edited, Slot slot, float indent) {
    const std::array<FtpProfile, PROFILE_COUNT> profiles{edited.FTP1, edited.FTP2, edited.FTP3, edited.FTP4};
    const std::optional<Slot> other = shared_destinations(profiles)[slot.index()];
    if (!other) return;
    ImGui::SetCursorPosX(indent);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(
        ("Même destination que " + other->name() + " : les envois se font à tour de rôle").c_str());
    ImGui::PopTextWrapPos();
}

// 🔌 Tester, and under it what the last test of this profile found, one
// step a line in the log's colours. The lines wrap, as the log's do, so that
// a server's long refusal stays readable.
void connection_test_block(Application& core, Slot stream) {
    const Application::ConnectionTest& test = core.connection_test(stream);
    ImGui::BeginDisabled(test.running);
    if (ImGui::Button(toolkit::with_emoji_glyphs("🔌 Tester").c_str())) core.test_connection(stream);
    ImGui::EndDisabled();
    if (test.running) ImGui::TextUnformatted("Test en cours…");
    // Results about settings that have changed since would mislead: they
    // stay, faded, under a line that says so.
    const bool outdated = core.connection_test_outdated(stream);
    if (outdated) wrapped_text("Résultat obtenu avant la modification : testez à nouveau.");
    ImGui::BeginDisabled(outdated);
    for (const auto& step : test.steps) {
        std::string line = (step.ok ? "✅ " : step.warning ? "⚠ " : "❌ ") + step.label;
        if (!step.detail.empty()) line += " : " + step.detail;
        ImGui::PushStyleColor(ImGuiCol_Text, step.ok        ? severity_colour(Severity::Success)
                                             : step.warning ? ATTENTION_COLOUR
                                                            : severity_colour(Severity::Error));
        wrapped_text(toolkit::with_emoji_glyphs(line));
        ImGui::PopStyleColor();
    }
    ImGui::EndDisabled();
}

// 💾, with a warning above it while the edits differ from what is saved:
// they take effect only once saved, and quitting would lose them. It names
// the other profiles edited, since 💾 saves them too. Its row is kept when
// empty, so that 💾 does not move under the pointer at the first key typed.
// Gives true when clicked.
bool save_button(const Application& core, Slot shown, float scale) {
    const std::vector<Slot> edited = core.edited_profiles();
    if (!edited.empty()) {
        std::string others;
        for (const Slot slot : edited) {
            if (slot == shown) continue;
            others += (others.empty() ? "" : ", ") + slot.name();
        }
        const bool this_one = std::find(edited.begin(), edited.end(), shown) != edited.end();
        const std::string text = others.empty() ? "● Modifications non sauvegardées"
                                 : this_one     ? "● Modifications non sauvegardées (et dans " + others + ")"
                                                : "● Modifications non sauvegardées dans " + others;
        ImGui::PushStyleColor(ImGuiCol_Text, ATTENTION_COLOUR);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
    } else {
        ImGui::Dummy(ImVec2(0.0f, ImGui::GetTextLineHeight()));
    }
    return ImGui::Button(toolkit::with_emoji_glyphs("💾 SAUVEGARDER").c_str(), ImVec2(-FLT_MIN, 40.0f * scale));
}

// The user's, not a profile's: takes effect at once, without 💾.
void session_box(Application& core) {
    bool starts = core.starts_with_session();
    if (ImGui::Checkbox("Démarrer avec la session", &starts)) core.set_starts_with_session(starts);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Lance Vistamat sur cette station à l'ouverture de la session.");
}

}  // namespace

// The field, 📁 beside it, and under it what the folder typed is: nothing
// while it is fine or still being looked at, otherwise why it cannot serve,
// with "Créer ce dossier" when it is missing.
void SettingsView::local_row(Application& core, toolkit::Context& context, Slot slot, float indent) {
    FtpProfile& profile = core.edited().profile(slot);
    const float button = ImGui::GetFrameHeight() * 1.6f;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(std::max(ImGui::GetFontSize() * 4.0f,
                                     std::min(ImGui::GetContentRegionAvail().x - button - style.ItemSpacing.x,
                                              ImGui::GetFontSize() * FIELD_EMS)));
    ImGui::InputTextWithHint("##local", LOCAL_EXAMPLE, &profile.DossierLocal);
    field_help(LOCAL_HELP);
    ImGui::SameLine();
    ImGui::BeginDisabled(picker_.is_open());
    const bool choose = ImGui::Button(toolkit::with_emoji_glyphs("📁##choose_local").c_str(), ImVec2(button, 0.0f));
    ImGui::EndDisabled();
    if (choose) {
        picking_for_ = slot;
        picker_.open(context, profile.DossierLocal);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Choisir le dossier");

    if (profile.DossierLocal.empty()) return;
    core.watch_local_folder(slot);
    const LocalFolderCheck* check = core.local_folder_check(slot);
    if (check == nullptr || check->kind == LocalFolderCheck::Kind::Ready) return;
    ImGui::SetCursorPosX(indent);
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, style.ItemSpacing);
    ImGui::PushStyleColor(ImGuiCol_Text, ATTENTION_COLOUR);
    wrapped_text("Dossier local : " + check->detail);
    ImGui::PopStyleColor();
    if (check->kind == LocalFolderCheck::Kind::Missing && ImGui::Button("Créer ce dossier")) {
        core.create_local_folder(slot);
    }
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

void SettingsView::show_folder_picker(Application& core, toolkit::Context& context) {
    if (auto chosen = picker_.show(context)) core.edited().profile(picking_for_).DossierLocal = std::move(*chosen);
}

bool SettingsView::show(Application& core, toolkit::Context& context) {
    const float scale = context.scale();
    profile_tabs(core, selected_, scale);
    ImGui::Separator();
    ImGui::BeginChild("##settings");

    const Slot slot = selected_;
    FtpProfile& profile = core.edited().profile(slot);
    constexpr std::array<const char*, 8> labels{"Actif :", "Secure :", "Nom :", "Hôte :",
                                                 "User :",  "Pass :",   "Distant :", "Local :"};
    float label_width = 0.0f;
    for (const char* label : labels) label_width = std::max(label_width, ImGui::CalcTextSize(label).x);

    // A two-column grid: labels, then widgets 10 points to their right,
    // rows 15 points apart.
    const float widgets_x = label_width + ImGui::GetStyle().WindowPadding.x + 10.0f * scale;
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 15.0f * scale));
    const auto row = [&](std::size_t index) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(labels[index]);
        ImGui::SameLine(widgets_x);
    };
    row(0);
    flag_row("##actif", profile.FtpActif);
    field_help("Cochez pour que ce profil publie, une fois sauvegardé (💾).");
    row(1);
    flag_row("##secure", profile.FtpSecure);
    field_help("FTPS explicite (AUTH TLS) : le mot de passe et les images voyagent chiffrés.\n"
              "À cocher si votre hébergeur le propose ; 🔌 Tester dit s'il l'accepte.");
    row(2);
    text_row("##nom", profile.FtpNom, "Mon site", NAME_HELP);
    row(3);
    text_row("##hote", profile.FtpAdress, "ftp.mon-site.fr", HOST_HELP);
    row(4);
    text_row("##user", profile.FtpUser, "identifiant FTP", USER_HELP);
    row(5);
    password_row(profile);
    field_help(PASS_HELP);
    row(6);
    text_row("##distant", profile.FtpDossier, "sstv", REMOTE_HELP);
    shared_destination_line(core.edited(), slot, widgets_x);
    row(7);
    local_row(core, context, slot, widgets_x);
    // The test is the grid's last row, in the widget column under the
    // fields it tries; its own lines keep the usual spacing.
    ImGui::SetCursorPosX(widgets_x);
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing);
    connection_test_block(core, selected_);
    trust_.show(core, selected_);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
    ImGui::PopStyleVar();

    const bool save = save_button(core, selected_, scale);
    ImGui::Separator();
    session_box(core);
    ImGui::EndChild();
    return save;
}

}  // namespace vistamat::ui

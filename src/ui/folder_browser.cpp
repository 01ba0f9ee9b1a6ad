#include "ui/folder_browser.hpp"

#include <imgui.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "config/user_files.hpp"
#include "ui/log_colours.hpp"
#include "ui/wrapped_text.hpp"
#include "util/path_text.hpp"
#include "util/printable.hpp"
#include "util/utf8.hpp"

namespace vistamat::ui {

namespace {

// "/a/b/" and "/a/./b" as "/a/b": one spelling per folder, so that
// "Dossier parent" always leaves it.
std::filesystem::path plain(const std::filesystem::path& folder) {
    std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// The name as UTF-8, or nothing when it is not text.
std::optional<std::string> text_of(const std::filesystem::path& name) {
    try {
        std::string text = path_text(name);
        if (!utf8::is_valid(text)) return std::nullopt;
        return text;
    } catch (const std::system_error&) {
        // Windows' UTF-16 with a lone surrogate has no UTF-8 form.
        return std::nullopt;
    }
}

// Latin-1's letters without their accents, lower case: "É" sorts with "e".
// '?' keeps the character as it is.
constexpr std::string_view LATIN1_LETTERS = "aaaaaa?ceeeeiiiidnooooo?ouuuuy??aaaaaa?ceeeeiiiidnooooo?ouuuuy?y";

// How a name sorts: without case or accent, so that "école" stands among
// the e's with "Ecole", not after "z".
std::u32string sort_key(std::string_view name) {
    std::u32string key;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto decoded = utf8::decode(name, pos);
        if (!decoded) {
            key += U'\uFFFD';
            ++pos;
            continue;
        }
        const char32_t c = *decoded;
        if (c >= U'A' && c <= U'Z') {
            key += static_cast<char32_t>(c - U'A' + U'a');
        } else if (c >= 0xC0 && c <= 0xFF && LATIN1_LETTERS[c - 0xC0] != '?') {
            key += static_cast<char32_t>(LATIN1_LETTERS[c - 0xC0]);
        } else if (c == U'Æ' || c == U'æ') {
            key += U"ae";
        } else if (c == U'Œ' || c == U'œ') {
            key += U"oe";
        } else if (c == U'ß') {
            key += U"ss";
        } else {
            key += c;
        }
    }
    return key;
}

std::string unreadable(const std::error_code& error) {
    if (error == std::errc::no_such_file_or_directory) return "Dossier introuvable";
    if (error == std::errc::not_a_directory) return "Ce n'est pas un dossier";
    // The error's own category words it: on Windows the library's errors
    // are C library numbers, not the system's.
    return "Dossier illisible : " + error.message();
}

// The nearest folder at or above `wanted` that is there; nothing for a
// relative path, which names no place the program knows.
std::optional<std::filesystem::path> nearest_folder(const std::filesystem::path& wanted) {
    if (!wanted.is_absolute()) return std::nullopt;
    std::filesystem::path folder = plain(wanted);
    for (;;) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return folder;
        const std::filesystem::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = parent;
    }
}

std::string shown_path(const std::filesystem::path& folder) {
    const auto text = text_of(folder);
    return text ? printable(*text) : "(chemin illisible)";
}

}  // namespace

FolderListing list_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    if (error) return {folder, Error{unreadable(error)}};
    std::vector<Subfolder> found;
    while (entry != std::filesystem::directory_iterator()) {
        const std::filesystem::path& path = entry->path();
        const auto name = text_of(path.filename());
        std::error_code kind_error;
        // Follows links: one to a folder opens that folder, and a broken one
        // is no folder.
        if (name && !name->starts_with('.') && entry->is_directory(kind_error)) {
            found.push_back({printable(*name), path});
        }
        entry.increment(error);
        if (error) return {folder, Error{unreadable(error)}};
    }
    std::vector<std::pair<std::u32string, Subfolder>> keyed;
    keyed.reserve(found.size());
    for (Subfolder& subfolder : found) keyed.emplace_back(sort_key(subfolder.shown), std::move(subfolder));
    // Names equal but for case or accents keep one order: by their bytes.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.shown < b.second.shown;
    });
    std::vector<Subfolder> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, subfolder] : keyed) sorted.push_back(std::move(subfolder));
    return {folder, std::move(sorted)};
}

// Where a reader thread leaves its listing. Only the answer to the read
// asked for last is kept: an earlier one, slower, must not replace it.
struct FolderBrowser::Mailbox {
    std::mutex mutex;
    std::uint64_t awaited = 0;
    std::optional<FolderListing> answer;
};

FolderBrowser::FolderBrowser(std::string title)
    : title_(std::move(title)), mailbox_(std::make_shared<Mailbox>()) {}

FolderBrowser::~FolderBrowser() = default;

void FolderBrowser::open(toolkit::Context& context, std::string_view field, std::string note) {
    open_ = true;
    note_ = std::move(note);
    read(context, utf8_path(field), Start::NearestThere);
}

FolderListing FolderBrowser::find_and_list(const std::filesystem::path& folder, Start start) {
    std::optional<std::filesystem::path> found;
    if (start == Start::Exactly) found = folder;
    if (start == Start::NearestThere) found = nearest_folder(folder);
    if (!found) {
        auto home = user_home_folder();
        if (!home) return {{}, Error{"Dossier personnel introuvable : " + home.error()}};
        found = std::move(home).value();
    }
    return list_folder(plain(*found));
}

void FolderBrowser::read(toolkit::Context& context, std::filesystem::path folder, Start start) {
    folder_ = start == Start::Home ? std::filesystem::path() : folder;
    listing_.reset();
    const std::uint64_t number = ++awaited_;
    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->awaited = number;
        mailbox_->answer.reset();
    }
    try {
        // Detached: a read stuck on an unreachable share must hold neither
        // the window nor the program's end. It holds the mailbox alone.
        std::thread([mailbox = mailbox_, number, folder = std::move(folder), start, window = context.handle()] {
            std::optional<FolderListing> listing;
            try {
                listing = find_and_list(folder, start);
            } catch (const std::exception& error) {
                listing = FolderListing{folder, Error{std::string("Dossier illisible : ") + error.what()}};
            }
            {
                const std::lock_guard lock(mailbox->mutex);
                if (mailbox->awaited != number) return;
                mailbox->answer = std::move(listing);
            }
            window.wake();
        }).detach();
    } catch (const std::system_error& error) {
        listing_ = Error{std::string("Lecture impossible : ") + error.what()};
    }
}

void FolderBrowser::take_listing() {
    std::optional<FolderListing> answer;
    {
        const std::lock_guard lock(mailbox_->mutex);
        answer = std::exchange(mailbox_->answer, std::nullopt);
    }
    if (!answer) return;
    folder_ = std::move(answer->folder);
    listing_ = std::move(answer->subfolders);
}

void FolderBrowser::draw_list(std::optional<std::filesystem::path>& next) {
    if (!listing_) {
        ImGui::TextUnformatted("Lecture…");
        return;
    }
    if (!*listing_) {
        ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Error));
        wrapped_text(listing_->error());
        ImGui::PopStyleColor();
        return;
    }
    const std::vector<Subfolder>& subfolders = listing_->value();
    if (subfolders.empty()) {
        ImGui::TextDisabled("Aucun sous-dossier");
        return;
    }
    // Only the rows in sight are laid out: a folder may hold thousands.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(subfolders.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const Subfolder& subfolder = subfolders[static_cast<std::size_t>(i)];
            ImGui::PushID(i);
            // The name is drawn apart from the row's label, where "##" in a
            // folder's name would cut it short.
            const float x = ImGui::GetCursorPosX();
            if (ImGui::Selectable("##subfolder")) next = subfolder.path;
            ImGui::SameLine(x);
            ImGui::TextUnformatted(subfolder.shown.c_str());
            ImGui::PopID();
        }
    }
}

std::optional<std::filesystem::path> FolderBrowser::show(toolkit::Context& context) {
    if (!open_) return std::nullopt;
    take_listing();

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float em = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(
        ImVec2(std::min(viewport->Size.x * 0.9f, 34.0f * em), std::min(viewport->Size.y * 0.8f, 26.0f * em)),
        ImGuiCond_Appearing);
    // Opaque: the settings under it would otherwise show through its list.
    ImGui::SetNextWindowBgAlpha(1.0f);
    bool keep = true;
    bool cancel = false;
    bool home = false;
    std::optional<std::filesystem::path> chosen;
    std::optional<std::filesystem::path> next;
    if (ImGui::Begin(title_.c_str(), &keep, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        if (!note_.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, severity_colour(Severity::Error));
            wrapped_text(note_);
            ImGui::PopStyleColor();
        }
        wrapped_text(folder_.empty() ? "Dossier personnel" : shown_path(folder_));
        const std::filesystem::path parent = folder_.parent_path();
        ImGui::BeginDisabled(parent.empty() || parent == folder_);
        if (ImGui::Button("Dossier parent")) next = parent;
        ImGui::EndDisabled();
        ImGui::SameLine();
        home = ImGui::Button("Dossier personnel");

        ImGui::BeginChild("##subfolders", ImVec2(0.0f, -ImGui::GetFrameHeightWithSpacing()), true);
        draw_list(next);
        ImGui::EndChild();

        // A folder is chosen once it has been found there.
        ImGui::BeginDisabled(!listing_ || folder_.empty());
        if (ImGui::Button("Choisir ce dossier")) chosen = folder_;
        ImGui::EndDisabled();
        ImGui::SameLine();
        cancel = ImGui::Button("Annuler");
    }
    ImGui::End();

    if (chosen || cancel || !keep) {
        open_ = false;
        return chosen;
    }
    if (home) {
        read(context, {}, Start::Home);
    } else if (next) {
        read(context, std::move(*next), Start::Exactly);
    }
    return std::nullopt;
}

FolderPicker::FolderPicker(std::string title) : title_(title), browser_(std::move(title)) {}

void FolderPicker::open(toolkit::Context& context, std::string_view field) {
    if (is_open()) return;
    field_ = std::string(field);
    if (!toolkit::FolderDialog::available()) {
        browser_.open(context, field_);
        return;
    }
    auto dialog = toolkit::FolderDialog::open(title_, utf8_path(field_), [window = context.handle()] { window.wake(); });
    if (!dialog) {
        browser_.open(context, field_, dialog.error());
        return;
    }
    dialog_ = std::move(dialog).value();
}

std::optional<std::string> FolderPicker::show(toolkit::Context& context) {
    if (dialog_) {
        auto answer = dialog_->take_answer();
        if (!answer) return std::nullopt;
        dialog_.reset();
        if (!answer->ok()) {
            // The dialog could not be shown: the operator still gets to choose.
            browser_.open(context, field_, answer->error());
            return std::nullopt;
        }
        const toolkit::FolderChoice& choice = answer->value();
        if (!choice) return std::nullopt;
        return text_of(*choice);
    }
    const auto chosen = browser_.show(context);
    if (!chosen) return std::nullopt;
    return text_of(*chosen);
}

}  // namespace vistamat::ui

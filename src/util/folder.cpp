/*
 * Holds the parts of Folder that need no system call of their own: name checks, message texts,
 * walking down a relative path, and whole-file read and append. They are built on child, reopen,
 * open_file and open_append, which each platform supplies. A path is walked one component at a
 * time so that a link is refused at every level, not just the last.
 */
#include "util/folder.hpp"

#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/path_text.hpp"

namespace vistamat {

std::string_view refusal_reason(EntryKind kind) {
    switch (kind) {
        case EntryKind::Link: return "est un lien symbolique";
        case EntryKind::Folder: return "est un dossier";
        case EntryKind::Missing: return "n'existe pas";
        case EntryKind::Regular:
        case EntryKind::Other: break;
    }
    return "n'est pas un fichier ordinaire";
}

// The NUL test matters because names are later passed as C strings: "a\0b" would otherwise be
// checked whole but opened as "a".
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && system_accepts_name(name);
}

// The parent is opened with links followed, then the last name goes through open_below, which does
// not follow one. A bare "x" has no parent path, so it is looked up in ".".
Result<Folder> Folder::open_inside(const std::filesystem::path& path, Create create) {
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto folder = open(parent, create);
    if (!folder) return folder;
    return folder.value().open_below(path.filename(), create);
}

std::filesystem::path Folder::inside(std::string_view name) const { return path_ / utf8_path(name); }

std::string Folder::shown(std::string_view name) const { return "« " + path_text(inside(name)) + " »"; }

Result<Folder> Folder::open_below(const std::filesystem::path& relative, Create create) const {
    if (relative.is_absolute() || relative.has_root_name()) {
        return Error{"« " + path_text(relative) + " » : chemin absolu refusé"};
    }
    Result<Folder> here = Error{""};
    // `current` points at this folder first, then into `here`. child finishes with the old folder
    // before the assignment replaces it, and `current` is set again right after.
    const Folder* current = this;
    for (const auto& part : relative) {
        const std::string name = path_text(part);
        if (name.empty() || name == ".") continue;
        if (name == "..") return Error{"« " + path_text(relative) + " » : « .. » refusé"};
        here = current->child(name, create);
        if (!here) return here;
        current = &here.value();
    }
    // Nothing was descended into, as with "" or ".", so the caller gets a separate handle on this
    // same folder.
    if (current == this) return reopen();
    return here;
}

Result<std::string> Folder::read(std::string_view name, std::size_t limit) const {
    auto opened = open_file(name);
    if (!opened) return Error{opened.error()};
    // Refuses early on the size seen at opening; read_to_end checks the limit again, as the file
    // may have grown since.
    if (opened.value().info.size > limit) return Error{shown(name) + " : " + std::string(TOO_LARGE)};
    auto content = read_to_end(opened.value().fd.get(), opened.value().info.size, limit);
    if (!content) return Error{shown(name) + " : " + content.error()};
    return content;
}

Result<void> Folder::append(std::string_view name, std::string_view text, std::uint32_t mode) const {
    auto file = open_append(name, mode);
    if (!file) return Error{file.error()};
    if (const int failure = write_all(file.value().get(), text); failure != 0) {
        return Error{os_error_text(shown(name), failure)};
    }
    if (const int failure = sync_file(file.value().get()); failure != 0) return Error{os_error_text(shown(name), failure)};
    return {};
}

}  // namespace vistamat

/*
 * Checks the folder, then looks up and opens the name through that opened folder, giving an error,
 * an empty optional when folder or file is missing, or the open file.
 */
#include "config/user_files.hpp"

#include <string>

#include "util/path_text.hpp"

namespace vistamat {

Result<std::optional<OpenedFile>> open_private_file(const std::filesystem::path& path, const PrivateFileRules& rules,
                                                    std::string_view folder_named) {
    const std::string refused = std::string(rules.refused) + " : « " + path_text(path) + " » ";
    if (auto folder = check_private_folder(path.parent_path(), rules.refused, folder_named); !folder) {
        return Error{folder.error()};
    }
    auto folder = Folder::open(path.parent_path());
    if (!folder) {
        std::error_code absent;
        // Only a folder known to be missing counts as no file; if even that cannot be told, the
        // opening error is reported.
        if (!std::filesystem::exists(path.parent_path(), absent) && !absent) return std::optional<OpenedFile>();
        return Error{std::string(folder_named) + " " + folder.error()};
    }
    const std::string name = path_text(path.filename());
    const auto entry = folder.value().examine(name);
    if (!entry) return Error{std::string(rules.named) + " " + entry.error()};
    if (entry.value().kind == EntryKind::Missing) return std::optional<OpenedFile>();
    if (entry.value().kind == EntryKind::Link) {
        return Error{refused + "est un lien symbolique ; mettez le fichier lui-même à sa place"};
    }
    auto opened = folder.value().open_file(name);
    if (!opened) {
        // The kind seen earlier serves to explain a failed opening.
        if (entry.value().kind != EntryKind::Regular) return Error{refused + "n'est pas un fichier ordinaire"};
        return Error{std::string(rules.named) + " " + opened.error()};
    }
    // Judges the details taken from the opened file, not a fresh look at the path, which could by
    // then name another file.
    if (auto own = check_private_file(path, opened.value().info, rules); !own) return Error{own.error()};
    return std::optional<OpenedFile>(std::move(opened).value());
}

}  // namespace vistamat

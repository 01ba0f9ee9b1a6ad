/*
 * Holds the system-independent side of atomic replacement: naming the temporary, running begin,
 * write and commit in order, and sweeping up leftovers. Given a path, the code opens the target's
 * folder first, then works by name inside it. Temporaries are named and later recognised through
 * the same temp_prefix and RANDOM_LETTERS, so the two sides must change together.
 */
#include "util/atomic_file.hpp"

#include <algorithm>
#include <cctype>

#include "util/path_text.hpp"

namespace vistamat {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
    // A bare "notes.txt" has an empty parent path, so the current folder is named explicitly.
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string temp_prefix(std::string_view target) { return "." + std::string(target) + "."; }

}  // namespace

// A name next to the target that no one else's file can already hold: its
// own name behind a dot, and random letters or digits.
std::string detail::temporary_name(std::string_view target) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[detail::RANDOM_LETTERS];
    detail::random_bytes(random, sizeof random);
    std::string name = temp_prefix(target);
    // The array's size counts its closing NUL, hence the - 1: the index runs from 0 to 61, and
    // byte 200 gives 200 % 62 = 14, the letter 'o'.
    for (const unsigned char byte : random) name += LETTERS[byte % (sizeof LETTERS - 1)];
    return name;
}

Result<AtomicFileWriter> AtomicFileWriter::begin(const std::filesystem::path& path, std::uint32_t new_mode) {
    auto folder = Folder::open(folder_of(path));
    if (!folder) return Error{folder.error()};
    return begin(folder.value(), path_text(path.filename()), new_mode);
}

Result<void> replace_file(const Folder& folder, std::string_view name, std::string_view content, std::uint32_t new_mode) {
    auto writer = AtomicFileWriter::begin(folder, name, new_mode);
    if (!writer) return Error{writer.error()};
    // Returning early destroys the writer, which removes its temporary.
    if (auto written = writer.value().write(content); !written) return written;
    return writer.value().commit();
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view content, std::uint32_t new_mode) {
    auto writer = AtomicFileWriter::begin(path, new_mode);
    if (!writer) return Error{writer.error()};
    if (auto written = writer.value().write(content); !written) return written;
    return writer.value().commit();
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    auto folder = Folder::open(folder_of(path));
    if (!folder) return;
    auto names = folder.value().names();
    if (!names) return;
    const std::string prefix = temp_prefix(path_text(path.filename()));
    for (const auto& name : names.value()) {
        // The exact length matters: for "a.txt" the prefix is 7 characters, so 13 are required,
        // and ".a.txt.bak.Xy12Zq", a temporary of "a.txt.bak", is kept though it starts alike.
        if (name.size() != prefix.size() + detail::RANDOM_LETTERS || !name.starts_with(prefix)) continue;
        const bool ours = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                                      [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
        const auto info = folder.value().examine(name);
        if (!ours || !info || info.value().kind != EntryKind::Regular || info.value().owner != detail::own_user_id()) continue;
        (void)folder.value().remove(name);
    }
}

}  // namespace vistamat

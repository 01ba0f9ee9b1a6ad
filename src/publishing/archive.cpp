/*
 * Stores preview pictures and moves pictures into an archive folder under names that are free
 * there, keeping a ledger of names as a text file with one name per line. A move builds a
 * candidate name, shortens it to fit, checks that it is unused, lets the caller claim it and only
 * then moves the file. Previews take a separate path: they replace the file of the same name,
 * either from bytes in memory or by copying an open file in chunks.
 */
#include "publishing/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

constexpr int MAX_NAME_ATTEMPTS = 1000;
// A longer "extension" is part of the name, to be shortened with it.
constexpr std::size_t LONGEST_EXTENSION = 16;
constexpr std::string_view CUT_MARK = "…";
// How much of a picture a preview copy holds in memory at a time.
constexpr std::uint64_t PREVIEW_CHUNK = std::uint64_t{1} << 20;

// The number goes before the extension: "a.jpg" with 2 becomes "a (2).jpg".
std::string numbered(const std::string& name, int number) {
    const std::filesystem::path path = utf8_path(name);
    return path_text(path.stem()) + " (" + std::to_string(number) + ")" + path_text(path.extension());
}

// The longest start of `text` of at most `bytes` bytes that does not end
// inside a character.
std::string_view head(std::string_view text, std::size_t bytes) {
    // Also keeps text[bytes] below in range. That byte is the first one dropped: if it continues a
    // character, the cut moves back, so "aé" (3 bytes) cut at 2 gives "a".
    if (bytes >= text.size()) return text;
    while (bytes > 0 && utf8::is_continuation(static_cast<unsigned char>(text[bytes]))) --bytes;
    return text.substr(0, bytes);
}

// The longest end of `text` of at most `bytes` bytes that does not start
// inside a character.
std::string_view tail(std::string_view text, std::size_t bytes) {
    if (bytes >= text.size()) return text;
    std::size_t start = text.size() - bytes;
    while (start < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

}  // namespace

Result<void> write_preview(const std::filesystem::path& file, std::string_view bytes) {
    auto folder = Folder::open_inside(file.parent_path(), Folder::Create::Yes);
    if (!folder) return Error{folder.error()};
    return replace_file(folder.value(), path_text(file.filename()), bytes);
}

// Copies in chunks of at most 1 MiB: 2.5 MiB takes reads of 1, 1 and 0.5. The commit is reached
// only once all `size` bytes are written; a size of zero skips the loop and commits an empty file.
Result<void> write_preview(const std::filesystem::path& file, NativeFile fd, std::uint64_t size) {
    auto folder = Folder::open_inside(file.parent_path(), Folder::Create::Yes);
    if (!folder) return Error{folder.error()};
    auto writer = AtomicFileWriter::begin(folder.value(), path_text(file.filename()));
    if (!writer) return Error{writer.error()};
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, PREVIEW_CHUNK)));
    for (std::uint64_t copied = 0; copied < size;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - copied));
        const auto got = read_at(fd, chunk.data(), wanted, copied);
        if (!got) return Error{got.error()};
        // A short read means the file no longer holds `size` bytes, so the copy stops before the
        // commit.
        if (got.value() < wanted) return Error{"l'image a raccourci pendant la copie"};
        if (auto written = writer.value().write(std::string_view(chunk.data(), wanted)); !written) return written;
        copied += wanted;
    }
    return writer.value().commit();
}

// At 14:05:09, "a.jpg" becomes "140509_a.jpg".
std::string archive_name(const std::tm& when, const std::filesystem::path& picture) {
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H%M%S", &when);
    return std::string(stamp) + "_" + utf8::replace_invalid(path_text(picture.filename()));
}

std::string fit_name(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    const auto dot = name.rfind('.');
    // A leading dot starts no extension, so ".profile" is all stem. The length compared includes
    // the dot.
    const bool has_extension = dot != std::string_view::npos && dot > 0 && name.size() - dot <= LONGEST_EXTENSION;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    // The comparison keeps the unsigned subtraction from wrapping. With a limit of 20 and ".jpg",
    // 20 - 4 - 3 bytes for the mark leaves 13: up to 7 from the start and 6 from the end.
    const std::size_t room = limit > extension.size() + CUT_MARK.size() ? limit - extension.size() - CUT_MARK.size() : 0;
    // The end of the stem holds the " (2)" that keeps names apart; the
    // start holds the time.
    const std::string_view start = head(stem, room - room / 2);
    const std::string_view end = tail(stem, room / 2);
    return std::string(start) + std::string(CUT_MARK) + std::string(end) + std::string(extension);
}

Result<std::string> move_to_archive(const Folder& from, const std::string& picture, const Folder& archive,
                                    const std::string& name,
                                    const std::function<Result<void>(const std::string&)>& claim) {
    for (int attempt = 1; attempt <= MAX_NAME_ATTEMPTS; ++attempt) {
        // Numbering starts from the original name each time, so suffixes never pile up, and comes
        // before the shortening, which would otherwise be undone by the added length.
        const std::string candidate = fit_name(attempt == 1 ? name : numbered(name, attempt));
        const auto taken = archive.examine(candidate);
        if (!taken) return Error{taken.error()};
        if (taken.value().kind != EntryKind::Missing) continue;
        // Claiming comes before the move, so a candidate whose move then fails has already been
        // claimed.
        if (claim) {
            if (auto claimed = claim(candidate); !claimed) return Error{claimed.error()};
        }
        int code = 0;
        auto moved = from.move_without_replacing(picture, archive, candidate, &code);
        if (moved) return candidate;
        // The name was taken between the check and the move: try the next number. Any other
        // failure ends the search.
        if (code != EEXIST) return Error{moved.error()};
    }
    return Error{"aucun nom libre dans " + path_text(archive.path())};
}

// A ledger that cannot be read gives an empty set, just like an empty one. Blank lines are skipped
// and duplicates merge.
std::set<std::string> read_archive_ledger(const Folder& folder) {
    std::set<std::string> names;
    const auto content = folder.read(ARCHIVE_LEDGER);
    if (!content) return names;
    std::string_view rest = content.value();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) names.emplace(line);
        // A last line without a newline still counts. Stopping here matters: npos + 1 wraps to
        // zero, which would remove nothing and loop forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return names;
}

std::set<std::string> read_archive_ledger(const std::filesystem::path& folder) {
    const auto opened = Folder::open(folder);
    return opened ? read_archive_ledger(opened.value()) : std::set<std::string>{};
}

Result<void> add_to_archive_ledger(const Folder& folder, const std::string& name) {
    // A newline inside a name would be read back as two entries.
    if (name.find('\n') != std::string::npos) return Error{"nom sur plusieurs lignes"};
    // Appended and flushed before the move, so a crash in between leaves at
    // worst a name with no file behind it.
    return folder.append(ARCHIVE_LEDGER, name + "\n");
}

Result<void> add_to_archive_ledger(const std::filesystem::path& folder, const std::string& name) {
    auto opened = Folder::open(folder);
    if (!opened) return Error{opened.error()};
    return add_to_archive_ledger(opened.value(), name);
}

}  // namespace vistamat

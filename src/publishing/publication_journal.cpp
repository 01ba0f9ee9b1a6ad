/*
 * Turns the record of one unfinished publication into six lines of text and back, and keeps that
 * text in a file of the state folder. Writing encodes an entry and replaces the file; reading
 * decodes it and hands it out only if it names the destination asked for. Decoding is all or
 * nothing: one bad line gives nullopt. The file name comes from the destination alone, so writing,
 * reading and removing meet on the same file.
 */
#include "publishing/publication_journal.hpp"

#include <charconv>
#include <vector>

#include "publishing/destination.hpp"
#include "util/atomic_file.hpp"
#include "util/path_text.hpp"

namespace vistamat {

namespace {

constexpr std::string_view MAGIC = "vistamat publication 1";

// Names and paths may hold any byte but NUL; a line holds one field.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // The percent sign is escaped too, or a name that really holds "%0A" would come back as a
        // line break: "5%" becomes "5%25".
        if (c == '%' || c == '\n' || c == '\r') {
            static constexpr char DIGITS[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += DIGITS[byte >> 4];
            out += DIGITS[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "a%4", i is 1 and 1 + 2 reaches the size 3, so it is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        // Parsing stops at the first character that is not a hex digit, so "%4G" ends one short
        // and is refused.
        if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

template <class Number>
bool number_from(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string journal_name(std::string_view destination) { return "publishing-" + key_digest(destination); }

std::string encode_journal(const JournalEntry& entry) {
    const FileIdentity& id = entry.identity;
    return std::string(MAGIC) + "\n" + escaped(entry.destination) + "\n" + escaped(path_text(entry.folder)) + "\n" +
           escaped(entry.name) + "\n" + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
           std::to_string(id.modified_ns) + " " + std::to_string(id.size) + "\nend\n";
}

std::optional<JournalEntry> decode_journal(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line ends
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // A text cut after the numbers has five lines, not six, and is refused.
    if (lines.size() != 6 || lines[0] != MAGIC || lines[5] != "end") return std::nullopt;
    auto destination = unescaped(lines[1]);
    auto folder = unescaped(lines[2]);
    auto name = unescaped(lines[3]);
    if (!destination || !folder || !name || name->empty()) return std::nullopt;
    std::string_view numbers = lines[4];
    std::string_view fields[4];
    // With too few numbers the last fields stay empty, which number_from refuses; a fifth number
    // is left over in `numbers` and refused below.
    for (auto& field : fields) {
        const auto space = numbers.find(' ');
        field = numbers.substr(0, space);
        numbers = space == std::string_view::npos ? std::string_view() : numbers.substr(space + 1);
    }
    FileIdentity id;
    if (!numbers.empty() || !number_from(fields[0], id.device) || !number_from(fields[1], id.inode) ||
        !number_from(fields[2], id.modified_ns) || !number_from(fields[3], id.size)) {
        return std::nullopt;
    }
    return JournalEntry{std::move(*destination), utf8_path(*folder), std::move(*name), id};
}

std::optional<JournalEntry> read_journal(const Folder& state, std::string_view destination) {
    // A few hundred bytes; anything much larger is not ours.
    const auto text = state.read(journal_name(destination), 64 * 1024);
    if (!text) return std::nullopt;
    auto entry = decode_journal(text.value());
    // The file name holds only a digest, so the full destination is compared as well.
    if (!entry || entry->destination != destination) return std::nullopt;
    return entry;
}

Result<void> write_journal(const Folder& state, const JournalEntry& entry) {
    return replace_file(state, journal_name(entry.destination), encode_journal(entry), 0600);
}

Result<void> remove_journal(const Folder& state, std::string_view destination) {
    const std::string name = journal_name(destination);
    const auto there = state.examine(name);
    if (!there) return Error{there.error()};
    // Nothing to remove counts as success, so this may be called when no journal was written.
    if (there.value().kind == EntryKind::Missing) return {};
    if (auto removed = state.remove(name); !removed) return removed;
    // A journal that came back after a power cut would be taken for a publication still to finish.
    state.sync();
    return {};
}

}  // namespace vistamat

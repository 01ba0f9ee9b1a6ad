#include "publishing/published_ledger.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "util/atomic_file.hpp"
#include "util/folder.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace vistamat {

namespace {

using namespace std::chrono_literals;

// The file is rewritten without its stale lines at each start, and also once
// it has grown to twice the lines it had after the last rewrite (and at
// least this many), so that it stays about as long as the list of pictures
// actually left in the folder.
constexpr std::size_t MIN_REWRITE_LINES = 64;

using Key = std::tuple<std::uint64_t, std::int64_t, std::uint64_t>;

Key key_of(const FileIdentity& identity) { return {identity.inode, identity.modified_ns, identity.size}; }

template <class Number>
bool take_number(std::string_view& rest, Number& value) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.empty() && rest.front() != ' ') return false;
    if (!rest.empty()) rest.remove_prefix(1);
    return true;
}

bool parse_line(std::string_view line, Key& key) {
    return take_number(line, std::get<0>(key)) && take_number(line, std::get<1>(key)) &&
           take_number(line, std::get<2>(key));
}

std::string line_for(const Candidate& picture) {
    std::string name = utf8::replace_invalid(path_text(picture.path.filename()));
    std::replace_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, '?');
    const FileIdentity& id = picture.identity;
    return std::to_string(id.inode) + " " + std::to_string(id.modified_ns) + " " + std::to_string(id.size) + " " +
           name + "\n";
}

}  // namespace

namespace {

void remember_lines(std::string_view text, std::set<Key>& remembered, std::size_t& lines) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        Key key;
        if (parse_line(text.substr(0, end), key)) remembered.insert(key);
        ++lines;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

Result<Folder> state_folder(const std::filesystem::path& file) {
    return Folder::open_inside(file.parent_path(), Folder::Create::Yes);
}

}  // namespace

bool PublishedLedger::load() {
    if (loaded_) return true;
    const auto folder = Folder::open(folder_);
    if (!folder) return false;
    const auto listing = list_candidates(folder.value(), CandidateFilter{0ns});
    if (!listing) return false;
    loaded_ = true;
    rewrite_at_ = MIN_REWRITE_LINES;

    std::set<Key> remembered;
    // Absent, unreadable or a link: nothing to recognise.
    const auto state = Folder::open_inside(file_.parent_path());
    const auto content = state ? state.value().read(path_text(file_.filename())) : Result<std::string>{Error{""}};
    if (content && !content.value().empty()) {
        remember_lines(content.value(), remembered, lines_);
        cut_short_ = content.value().back() != '\n';
    }
    // Read through the folder's descriptor, never through a link.
    std::size_t legacy_lines = 0;
    if (const auto legacy = folder.value().read(LEGACY_LEDGER); legacy) {
        remember_lines(legacy.value(), remembered, legacy_lines);
    }
    if (remembered.empty()) return true;

    std::size_t kept = 0;
    for (const auto& picture : *listing) {
        if (!remembered.contains(key_of(picture.identity))) continue;
        identities_.insert(picture.identity);
        ++kept;
    }
    if (kept < lines_ || cut_short_ || legacy_lines > 0) compact(*listing);
    return true;
}

Result<void> PublishedLedger::add(const Candidate& picture) {
    identities_.insert(picture.identity);
    // A line cut short by a crash must not swallow the next one.
    const std::string line = (cut_short_ ? "\n" : "") + line_for(picture);
    if (auto appended = append(line); !appended) return appended;
    cut_short_ = false;
    if (++lines_ >= rewrite_at_) {
        if (const auto listing = list_candidates(folder_, CandidateFilter{0ns})) compact(*listing);
    }
    return {};
}

Result<void> PublishedLedger::append(std::string_view line) {
    const auto state = state_folder(file_);
    if (!state) return Error{state.error()};
    // Flushed before the stream goes on: a crash right after must not
    // forget a picture that is on the server.
    return state.value().append(path_text(file_.filename()), line, 0600);
}

void PublishedLedger::compact(const std::vector<Candidate>& listing) {
    std::set<FileIdentity> present;
    std::string content;
    for (const auto& picture : listing) {
        if (!identities_.contains(picture.identity)) continue;
        present.insert(picture.identity);
        content += line_for(picture);
    }
    identities_ = std::move(present);
    const auto state = state_folder(file_);
    if (!state) return;
    const std::string name = path_text(file_.filename());
    const auto kind = state.value().examine(name);
    if (!kind || kind.value().kind == EntryKind::Link) return;
    bool written = true;
    if (!content.empty()) {
        written = replace_file(state.value(), name, content, 0600).ok();
    } else if (kind.value().kind != EntryKind::Missing) {
        written = state.value().remove(name).ok();
    }
    if (!written) return;
    lines_ = identities_.size();
    rewrite_at_ = std::max(MIN_REWRITE_LINES, 2 * lines_);
    cut_short_ = false;
}

}  // namespace vistamat

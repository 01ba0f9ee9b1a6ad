/*
 * Parses the pin text into lines and writes it back, and changes the file by loading it, editing
 * the list in memory and storing the whole. Lookups and edits put the address through pin_server,
 * as parse does, so letter case in a host never hides a pin. A line with an empty server is
 * carried as raw text, which is how comments outlive a rewrite. Loading and storing both go
 * through open_pin_file, so a file refused for reading is not overwritten either.
 */
#include "config/server_pins.hpp"

#include <optional>
#include <string>

#include "config/user_files.hpp"
#include "util/ascii.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/folder.hpp"
#include "util/path_text.hpp"

namespace vistamat {

namespace {

// The length of a SHA-256 digest: 64 hex digits bare, or 95 characters with the 31 colons.
constexpr std::size_t KEY_BYTES = 32;
// Far above any list of servers a person keeps; a larger file is not ours.
// The refusals below say "1 Mo".
constexpr std::size_t MAX_FILE_SIZE = 1 << 20;

constexpr std::string_view HEADER =
    "# Serveurs FTPS approuvés par Vistamat : un par ligne, « hôte:port » puis\n"
    "# l'empreinte SHA-256 de la clé publique de leur certificat. Seule cette\n"
    "# clé est acceptée pour ce serveur, quels que soient l'autorité et le nom.\n";

// '\r' counts as blank so that a file with CRLF line ends still yields clean words.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The words are views into `line` and must not outlive its text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && blank(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && !blank(line[at])) ++at;
        // Blanks at the end of the line leave at == start, which would otherwise add an empty word
        // and spoil the count of two in parse.
        if (at > start) found.push_back(line.substr(start, at - start));
    }
    return found;
}

constexpr std::string_view REFUSED = "fichier des certificats approuvés refusé";

std::string shown(const std::filesystem::path& path) { return "« " + path_text(path) + " »"; }

Error refusal(const std::filesystem::path& path, const std::string& why) {
    return Error{std::string(REFUSED) + " : " + shown(path) + " " + why};
}

// A pin admits a server no authority vouches for, so the file is taken only
// as the user left it. The pins are no secret: others may read them.
constexpr PrivateFileRules PIN_FILE{REFUSED, "fichier des certificats approuvés",
                                    std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                                    "est modifiable par d'autres comptes"};

Result<std::optional<OpenedFile>> open_pin_file(const std::filesystem::path& path) {
    auto opened = open_private_file(path, PIN_FILE, "dossier des certificats approuvés");
    if (!opened || !opened.value()) return opened;
    // Checked before anything is read; exactly 1048576 bytes still passes.
    if (const auto size = opened.value()->info.size; size > MAX_FILE_SIZE) {
        return refusal(path, "fait " + std::to_string(size) + " octets : plus de 1 Mo, ce n'est pas une liste de serveurs");
    }
    return opened;
}

// The file may have grown since its size was taken, so the read carries the limit too.
Result<std::string> read_pin_file(const std::filesystem::path& path, const OpenedFile& file) {
    auto text = read_to_end(file.fd.get(), file.info.size, MAX_FILE_SIZE);
    if (text) return text;
    if (text.error() == TOO_LARGE) return refusal(path, "dépasse 1 Mo : ce n'est pas une liste de serveurs");
    return Error{"fichier des certificats approuvés " + shown(path) + ": " + text.error()};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Splits at the last colon, so "[::1]:21" keeps the colons of its host. The port stays text:
// "Host:21" becomes "host:21", while "host:021" is another key.
std::string pin_server(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return {};
    for (char c : address.substr(colon + 1)) {
        if (c < '0' || c > '9') return {};
    }
    std::string server;
    for (char c : address.substr(0, colon)) {
        // Any of these in a host would make the stored line read back as something other than this
        // pin.
        if (blank(c) || c == '\n' || c == '#') return {};
        server += ascii_lower(c);
    }
    server += address.substr(colon);
    return server;
}

std::optional<std::string> normalised_key_fingerprint(std::string_view text) {
    // Either 64 hex digits, or 32 pairs joined by colons as tools print them.
    const bool paired = text.size() == 3 * KEY_BYTES - 1;
    if (!paired && text.size() != 2 * KEY_BYTES) return std::nullopt;
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string key;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In the paired form each third character, at 2, 5 and so on up to 92, must be a colon.
        if (paired && i % 3 == 2) {
            if (text[i] != ':') return std::nullopt;
            key += ':';
            continue;
        }
        const int value = hex_value(text[i]);
        if (value < 0) return std::nullopt;
        // Bare digits get a colon before each pair but the first: "3a5f…" becomes "3A:5F…".
        if (!paired && i > 0 && i % 2 == 0) key += ':';
        key += DIGITS[value];
    }
    return key;
}

ServerPins ServerPins::parse(std::string_view text) {
    ServerPins pins;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final newline leaves nothing behind it, so it adds no empty line; text() ends each
        // line with one.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        Line kept{std::string(line), {}, {}};
        const auto parts = words(line);
        // Exactly two words: a pin followed by a remark is kept as text and pins nothing.
        if (parts.size() == 2 && !parts[0].starts_with('#')) {
            auto server = pin_server(parts[0]);
            auto key = normalised_key_fingerprint(parts[1]);
            if (!server.empty() && key) {
                kept.server = std::move(server);
                kept.key = std::move(*key);
            }
        }
        pins.lines_.push_back(std::move(kept));
    }
    return pins;
}

std::string ServerPins::text() const {
    std::string out;
    for (const auto& line : lines_) {
        // Pins are written in normalised form, so a hand-typed one may change in case and spacing.
        out += line.server.empty() ? line.text : line.server + " " + line.key;
        out += '\n';
    }
    return out;
}

std::optional<std::string> ServerPins::find(std::string_view server) const {
    const std::string wanted = pin_server(server);
    // Lines that are not pins have an empty server; without this test a malformed address would
    // match the first of them.
    if (wanted.empty()) return std::nullopt;
    for (const auto& line : lines_) {
        if (line.server == wanted) return line.key;
    }
    return std::nullopt;
}

void ServerPins::trust(const std::string& server, const std::string& key_fingerprint) {
    const std::string wanted = pin_server(server);
    const auto key = normalised_key_fingerprint(key_fingerprint);
    // Bad input is dropped without a word here, so PinFile::trust checks both values beforehand to
    // report it.
    if (wanted.empty() || !key) return;
    // Only a list with no lines at all gets the header; one holding just comments is left as it
    // is.
    if (lines_.empty()) *this = parse(HEADER);
    // With lines a, b, a, trusting a again puts the new key in the first and drops the third, so
    // the pin keeps its place in the file.
    bool placed = false;
    std::erase_if(lines_, [&](Line& line) {
        if (line.server != wanted) return false;
        if (placed) return true;  // one pin per server
        line.key = *key;
        placed = true;
        return false;
    });
    if (!placed) lines_.push_back(Line{{}, wanted, *key});
}

bool ServerPins::forget(std::string_view server) {
    const std::string wanted = pin_server(server);
    // An empty name would match, and erase, every comment line.
    if (wanted.empty()) return false;
    return std::erase_if(lines_, [&](const Line& line) { return line.server == wanted; }) > 0;
}

// Comments do not count, so a list with only the header is empty.
bool ServerPins::empty() const {
    for (const auto& line : lines_) {
        if (!line.server.empty()) return false;
    }
    return true;
}

Result<PinFile> PinFile::for_current_user() {
    auto folder = user_data_folder();
    if (!folder) return Error{folder.error()};
    return PinFile(folder.value() / "pinned-servers.txt");
}

Result<ServerPins> PinFile::load() const {
    auto opened = open_pin_file(path_);
    if (!opened) return Error{opened.error()};
    // A missing file gives a list with no lines, which makes the first trust add the header.
    if (!opened.value()) return ServerPins{};
    auto text = read_pin_file(path_, *opened.value());
    if (!text) return Error{text.error()};
    return ServerPins::parse(text.value());
}

// Refused as load refuses: a folder others may write, or a file others may
// change, is no place to put what decides whom to trust.
Result<void> PinFile::store(const ServerPins& pins) const {
    if (auto folders = make_private_folders(path_.parent_path()); !folders) return folders;
    // Opened only for its checks; a missing file passes.
    if (auto present = open_pin_file(path_); !present) return Error{present.error()};
    auto written = replace_file(path_, pins.text());
    if (!written) return Error{path_text(path_) + ": " + written.error()};
    // A file made by hand may have been readable by others; a pin is not a
    // secret, but what is trusted should be the user's alone to change.
    return make_owner_only(path_);
}

Result<void> PinFile::trust(const std::string& server, const std::string& key_fingerprint) const {
    if (pin_server(server).empty()) return Error{"adresse de serveur sans port : " + server};
    if (!normalised_key_fingerprint(key_fingerprint)) return Error{"empreinte de clé illisible : " + key_fingerprint};
    auto pins = load();
    if (!pins) return Error{pins.error()};
    pins.value().trust(server, key_fingerprint);
    return store(pins.value());
}

Result<void> PinFile::forget(const std::string& server) const {
    auto pins = load();
    if (!pins) return Error{pins.error()};
    // With no pin to remove, or an address without a port, this succeeds and leaves the file
    // untouched.
    if (!pins.value().forget(server)) return {};
    return store(pins.value());
}

}  // namespace vistamat

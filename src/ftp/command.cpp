/*
 * Builds the command lines sent to the server and digs the data port out of passive-mode replies.
 * Both builders check their text for bytes that would break a line before joining anything, so a
 * refused name yields an Error and no partial line. The two port parsers scan free-form reply text
 * for a candidate, hand it to a strict helper, and go on to the next when the helper finds no
 * match. Nothing here keeps state or touches a socket.
 */
#include "ftp/command.hpp"

#include <array>

namespace vistamat::ftp {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
// would end before it.
bool is_unsafe(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A decimal number 0..255 at `pos`; moves `pos` past it.
std::optional<unsigned> number_at(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    // A fourth digit refuses the number instead of splitting it, so 1921 is not read as 192.
    // Values from 256 to 999 fit in three digits but fail the range.
    if (pos == start || value > 255 || (pos < text.size() && is_digit(text[pos]))) return std::nullopt;
    return value;
}

void skip_spaces(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
}

std::optional<std::array<unsigned, 6>> six_numbers_at(std::string_view text, std::size_t pos) {
    std::array<unsigned, 6> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            skip_spaces(text, pos);
            if (pos >= text.size() || text[pos] != ',') return std::nullopt;
            ++pos;
            skip_spaces(text, pos);
        }
        const auto n = number_at(text, pos);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    return numbers;
}

// "<d><d><d>port<d>)" at the start of `text`.
std::optional<std::uint16_t> epsv_port_at(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    const char delimiter = text[0];
    if (delimiter < 33 || delimiter > 126 || is_digit(delimiter)) return std::nullopt;
    if (text[1] != delimiter || text[2] != delimiter) return std::nullopt;
    std::size_t pos = 3;
    unsigned port = 0;
    while (pos < text.size() && is_digit(text[pos]) && pos - 3 < 5) {
        port = port * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    // At most five digits were read, so `port` cannot overflow; 99999 fails here, and a sixth
    // digit fails the delimiter test below.
    if (pos == 3 || port == 0 || port > 65535) return std::nullopt;
    if (pos + 1 >= text.size() || text[pos] != delimiter || text[pos + 1] != ')') return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

}  // namespace

Result<std::string> encode_command(std::string_view verb, std::string_view argument) {
    if (is_unsafe(verb) || is_unsafe(argument)) {
        return Error{"caractère interdit (retour à la ligne ou NUL) dans un nom envoyé par " + std::string(verb.substr(0, 8))};
    }
    std::string line(verb);
    line += ' ';
    line += argument;
    line += "\r\n";
    return line;
}

Result<std::string> encode_command(std::string_view verb) {
    if (is_unsafe(verb)) return Error{"caractère interdit (retour à la ligne ou NUL) dans une commande"};
    return std::string(verb) + "\r\n";
}

std::optional<std::uint16_t> parse_pasv_port(std::string_view reply_text) {
    // Skip the reply code itself, which would otherwise start a candidate.
    for (std::size_t pos = std::min<std::size_t>(reply_text.size(), 3); pos < reply_text.size(); ++pos) {
        // A candidate starts only at the first digit of a run. Otherwise 1192,… would be refused
        // at its first digit, then accepted from 192 on.
        if (!is_digit(reply_text[pos]) || (pos > 0 && is_digit(reply_text[pos - 1]))) continue;
        if (const auto numbers = six_numbers_at(reply_text, pos)) {
            // High byte, then low byte: 25,46 gives 25 * 256 + 46 = 6446. Both are at most 255, so
            // the result fits in 16 bits.
            const unsigned port = (*numbers)[4] * 256 + (*numbers)[5];
            if (port == 0) return std::nullopt;
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parse_epsv_port(std::string_view reply_text) {
    for (auto open = reply_text.find('('); open != std::string_view::npos; open = reply_text.find('(', open + 1)) {
        if (const auto port = epsv_port_at(reply_text.substr(open + 1))) return port;
    }
    return std::nullopt;
}

}  // namespace vistamat::ftp

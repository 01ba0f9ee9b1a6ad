#include "ftp/command.hpp"

#include <array>

namespace vistamat::ftp {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_unsafe(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A decimal number 0..255 at `pos`; moves `pos` past it.
std::optional<unsigned> number_at(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && is_digit(text[pos]) && pos - start < 3) {
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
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
        if (!is_digit(reply_text[pos]) || (pos > 0 && is_digit(reply_text[pos - 1]))) continue;
        if (const auto numbers = six_numbers_at(reply_text, pos)) {
            const unsigned port = (*numbers)[4] * 256 + (*numbers)[5];
            if (port == 0) return std::nullopt;
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

std::optional<HostPort> split_host_port(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    const std::string_view port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || port.empty()) return std::nullopt;
    return HostPort{std::string(host), std::string(port)};
}

}  // namespace vistamat::ftp

/*
 * Decodes UTF-8 by hand; checking, replacing and trimming all go through decode, so they agree on
 * what is valid. They rely on it moving the position only on success: the bytes between the old
 * and new positions are then one whole character.
 */
#include "util/utf8.hpp"

namespace vistamat::utf8 {

std::optional<char32_t> decode(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    // The least value that needs this length; anything below it is an overlong form. C0 80 gives
    // 0, under 0x80, and is refused.
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(byte)) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return value;
}

bool is_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode(text, pos)) return false;
    }
    return true;
}

std::string replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (decode(text, pos)) {
            out.append(text.substr(start, pos - start));
        } else {
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so that a valid character right after a broken lead is kept: C3
            // 41 gives U+FFFD, then "A".
            ++pos;
        }
    }
    return out;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto c = decode(text, next);
        if (!c || !is_space(*c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point, then decode forward.
        std::size_t start = end - 1;
        // At most three steps back, since a character has no more than three continuation bytes.
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        std::size_t next = start;
        const auto c = decode(text, next);
        // Stopping short of `end` means stray bytes follow the character: for 20 80 the space
        // decodes, but the 80 after it ends the trimming.
        if (!c || next != end || !is_space(*c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace vistamat::utf8

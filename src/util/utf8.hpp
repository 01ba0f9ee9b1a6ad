#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vistamat::utf8 {

// A byte inside a multibyte character, never the start of one.
inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the code point that starts at `pos` and moves `pos` past it.
// Overlong forms, surrogates, values above U+10FFFF and truncated sequences
// give nullopt and leave `pos` where it was.
std::optional<char32_t> decode(std::string_view text, std::size_t& pos);

bool is_valid(std::string_view text);

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD.
std::string replace_invalid(std::string_view text);

// Unicode's White_Space property.
bool is_space(char32_t c);

// Removes Unicode white space from both ends. Bytes that are not valid UTF-8
// stop the trimming where they stand.
std::string_view trim_space(std::string_view text);

}  // namespace vistamat::utf8

/*
 * Walks the text one code point at a time with utf8::decode, copies ordinary characters byte for
 * byte, escapes controls and replaces what does not decode.
 */
#include "util/printable.hpp"

#include <cstdio>

#include "util/utf8.hpp"

namespace vistamat {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void escape(std::string& out, char32_t c) {
    switch (c) {
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        default: break;
    }
    char text[16];
    if (c < 0x80) {
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
    } else {
        std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
    }
    out += text;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto c = utf8::decode(text, pos);
        if (!c) {
            out += "\xEF\xBF\xBD";
            // A failed decode leaves pos where it was, so without this step the loop would never
            // end.
            ++pos;
        } else if (is_control(*c)) {
            escape(out, *c);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace vistamat

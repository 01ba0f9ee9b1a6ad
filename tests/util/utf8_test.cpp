/*
 * Table-driven checks of UTF-8 validation and of trimming Unicode white space, with inputs written
 * as byte escapes so that malformed sequences reach the functions unchanged. Each test loops over
 * its own table, and a failing row is reported without stopping the rows after it.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vistamat {
namespace {

struct Utf8Case {
    const char* name;
    std::string text;
    bool valid;
};

// Several rows sit on a boundary: F4 8F BF BF is U+10FFFF and passes, while F4 90 80 80 would be
// U+110000 and fails. C0 AF and E0 80 AF both spell the slash 0x2F in more bytes than it needs.
TEST(Utf8, IsValidAcceptsWellFormedTextAndRejectsEveryMalformedKind) {
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ascii", "Config", true},
        {"two-byte", "\xC3\xA9t\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC", true},
        {"four-byte emoji", "\xF0\x9F\x93\xA1", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"byte-order mark", "\xEF\xBB\xBF", true},
        {"latin-1 e acute", "caf\xE9", false},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated at end", "ab\xE2\x82", false},
        {"lead byte F8", "\xF8\x88\x80\x80\x80", false},
        {"continuation replaced by ascii", "\xC3(", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.name;
    }
}

TEST(Utf8, TrimSpaceRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    // Trimming must also cope with invalid text: a stray E9 is kept, yet the space before it still
    // goes.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  true\t", "true"},
        {"\xC2\xA0true\xC2\xA0", "true"},                  // no-break space
        {"\xE3\x80\x80true\xE2\x80\xA9", "true"},          // ideographic space, paragraph separator
        {"\xE2\x80\x8Btrue", "\xE2\x80\x8Btrue"},          // zero-width space is not white space
        {"a \xC2\xA0 b", "a \xC2\xA0 b"},
        {"\xE9 x \xE9", "\xE9 x \xE9"},                    // invalid bytes stop the trimming
        {" \xE9", "\xE9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(utf8::trim_space(input), expected) << '"' << input << '"';
    }
}

}  // namespace
}  // namespace vistamat

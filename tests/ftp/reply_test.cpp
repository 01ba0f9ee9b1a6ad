/*
 * Feeds server text to ReplyParser and compares the replies and the final error state with a table
 * of expected outcomes. Within a run the order is fixed: feed a piece, take replies until none is
 * left, and after the last piece read the failure and its text. Each input is parsed whole and,
 * unless it is long, also cut in two at each position and byte by byte, because a network read may
 * end anywhere. A last test checks that an error is final.
 */
#include "ftp/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistamat::ftp {
namespace {

// Table rows leave out trailing members, so {} stands for no complete reply and no failure, which
// is what an unfinished input must give.
struct Outcome {
    std::vector<std::pair<int, std::string>> replies;
    bool failed = false;
    std::string error{};  // what the parser says went wrong; empty unless it failed

    // Compares the replies in order together with the failure and its text, so a row also fails on
    // an extra reply or a different error.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest uses this to print a mismatch; PrintToString makes the line ends and control bytes in
// a reply visible.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    for (const auto& [code, text] : outcome.replies) out << '[' << code << ' ' << testing::PrintToString(text) << ']';
    return out << (outcome.failed ? " failed: " + testing::PrintToString(outcome.error) : "");
}

Outcome parse_in_pieces(const std::vector<std::string_view>& pieces) {
    ReplyParser parser;
    Outcome outcome;
    for (const auto piece : pieces) {
        // One piece may complete no reply or several: "331 …\n230 …\n" fed at once gives two, so
        // the loop drains the parser before the next piece.
        parser.feed(piece);
        while (auto reply = parser.next()) outcome.replies.emplace_back(reply->code, reply->text);
    }
    // Read after draining, so replies completed before an error are kept: "220 ok" followed by
    // "xyz" gives one reply and a failure.
    outcome.failed = parser.failed();
    outcome.error = parser.error();
    return outcome;
}

struct ReplyCase {
    const char* name;
    std::string input;
    Outcome expected;
};

// Built once and kept for the whole process, so the string views that the test takes of the inputs
// stay valid.
const std::vector<ReplyCase>& reply_cases() {
    // A reply's text keeps its codes and joins its lines with LF, whatever the line end was. A
    // multi-line reply ends only at its own code followed by a space, so "214 not the end" stays
    // inside a 211. "220 " plus MAX_LINE - 4 letters is exactly MAX_LINE characters and passes; a
    // longer line fails, even before its LF arrives.
    static const std::vector<ReplyCase> cases = {
        {"single line", "220 Bienvenue\r\n", {{{220, "220 Bienvenue"}}}},
        {"code alone", "200\r\n", {{{200, "200"}}}},
        {"bare LF line end", "331 Password required\n230 Logged in\n",
         {{{331, "331 Password required"}, {230, "230 Logged in"}}}},
        {"incomplete line waits", "220 Bien", {}},
        {"multi-line",
         "230-Welcome\r\n230-  rules\r\n 230 indented is text\r\n230 Done\r\n",
         {{{230, "230-Welcome\n230-  rules\n 230 indented is text\n230 Done"}}}},
        {"multi-line ends only on its own code",
         "211-Features\r\n214 not the end\r\n211-still not\r\n211 End\r\n200 next\r\n",
         {{{211, "211-Features\n214 not the end\n211-still not\n211 End"}, {200, "200 next"}}}},
        {"multi-line open at end", "220-first\r\n220-second\r\n", {}},
        {"empty line inside multi-line", "220-a\r\n\r\n220 b\r\n", {{{220, "220-a\n\n220 b"}}}},
        {"preliminary then completion", "150 Opening data connection\r\n226 Transfer complete\r\n",
         {{{150, "150 Opening data connection"}, {226, "226 Transfer complete"}}}},
        {"other preliminary then completion", "125 Data connection open\r\n250 Done\r\n",
         {{{125, "125 Data connection open"}, {250, "250 Done"}}}},
        {"garbage", "HTTP/1.1 400 Bad Request\r\n", {{}, true, "malformed reply: HTTP/1.1 400 Bad Request"}},
        {"code out of range", "600 nope\r\n", {{}, true, "malformed reply: 600 nope"}},
        {"letters after code", "220x\r\n", {{}, true, "malformed reply: 220x"}},
        {"empty line", "\r\n", {{}, true, "malformed reply: "}},
        {"good then garbage", "220 ok\r\nxyz\r\n", {{{220, "220 ok"}}, true, "malformed reply: xyz"}},
        {"long garbage quoted only in part", std::string(200, 'x') + "\r\n",
         {{}, true, "malformed reply: " + std::string(80, 'x')}},
        {"line just under the bound", "220 " + std::string(ReplyParser::MAX_LINE - 4, 'a') + "\r\n",
         {{{220, "220 " + std::string(ReplyParser::MAX_LINE - 4, 'a')}}}},
        {"line over the bound", "220 " + std::string(ReplyParser::MAX_LINE, 'a') + "\r\n",
         {{}, true, "reply line too long"}},
        {"endless line without LF", "220 " + std::string(ReplyParser::MAX_LINE + 10, 'a'),
         {{}, true, "reply line too long"}},
        {"multi-line over the reply bound",
         [] {
             // Each added line is 1,006 bytes with its CRLF, well formed and within MAX_LINE, so
             // only the total can cause the failure. The proper last line rules out an unfinished
             // reply as the reason.
             std::string text = "220-start\r\n";
             while (text.size() <= ReplyParser::MAX_REPLY) text += "220-" + std::string(1000, 'b') + "\r\n";
             return text + "220 end\r\n";
         }(),
         {{}, true, "reply too long"}},
    };
    return cases;
}

TEST(ReplyParser, ParsesEveryCaseTheSameWhereverTheInputIsCut) {
    for (const auto& c : reply_cases()) {
        const std::string_view input = c.input;
        EXPECT_EQ(parse_in_pieces({input}), c.expected) << c.name;
        if (input.size() > 600) continue;  // the long cases are about bounds, not cuts
        // Both pieces are non-empty at each cut. "200\r\n" is cut after bytes 1 to 4, so the code
        // is split, and so are CR and LF.
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            // An ASSERT, so the first wrong cut ends the test and is not followed by one report
            // for each later cut.
            ASSERT_EQ(parse_in_pieces({input.substr(0, cut), input.substr(cut)}), c.expected)
                << c.name << ", cut at " << cut;
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
        EXPECT_EQ(parse_in_pieces(bytes), c.expected) << c.name << ", byte by byte";
    }
}

TEST(ReplyParser, StaysFailedAfterAnError) {
    ReplyParser parser;
    parser.feed("garbage\r\n");
    ASSERT_TRUE(parser.failed());
    // A valid reply and then a second error: the parser must neither recover on the first nor
    // replace its message with the second.
    parser.feed("220 ok\r\nmore garbage\r\n");
    EXPECT_FALSE(parser.next());
    EXPECT_TRUE(parser.failed());
    EXPECT_EQ(parser.error(), "malformed reply: garbage");  // the first cause, not a later one
}

}  // namespace
}  // namespace vistamat::ftp

// The waits a stream chooses between connections, as a plain sequence of
// events: connections, failures, pictures that went out.

#include "publishing/reconnect_backoff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publishing/publishing.hpp"

namespace vistamat {
namespace {

using namespace std::chrono_literals;
using Wait = ReconnectBackoff::Wait;

// Plays `script`: 'c' a connection attempt begins, 'p' a picture goes out,
// 'f' the attempt or the connection fails; one wait per 'f'.
std::vector<Wait> play(ReconnectBackoff backoff, std::string_view script) {
    std::vector<Wait> waits;
    for (const char step : script) {
        if (step == 'c') backoff.connecting();
        if (step == 'p') backoff.published();
        if (step == 'f') waits.push_back(backoff.failed());
    }
    return waits;
}

TEST(ReconnectBackoff, DoublesWhileNothingGoesOutAndSaysEachNewWaitOnce) {
    // A server that refuses the connection, or takes it and refuses every
    // picture, comes to the same: a run of failures.
    const ReconnectBackoff backoff(RECONNECT_DELAY, LONGEST_RECONNECT_DELAY);
    const std::vector<Wait> expected = {{15s, false}, {30s, true}, {60s, true}, {120s, true},
                                        {240s, true}, {300s, true}, {300s, false}, {300s, false}};
    EXPECT_EQ(play(backoff, "cfcfcfcfcfcfcfcf"), expected);
    EXPECT_EQ(play(backoff, "cfcfcfcfcfcfcfcf"), play(backoff, "ffffffff"));
}

TEST(ReconnectBackoff, APictureThatWentOutStartsAgainAndItsConnectionIsTakenUpAtOnce) {
    const ReconnectBackoff backoff(10s, 80s);
    struct Case {
        const char* script;
        std::vector<Wait> waits;
    };
    const Case cases[] = {
        // It worked a moment ago: reconnect at once, then wait from the first.
        {"cffff" "cpf" "cfcf", {{10s, false}, {20s, true}, {40s, true}, {80s, true}, {0s, false}, {10s, false}, {20s, true}}},
        // Two pictures, then a failure: still at once, and once only.
        {"cppf" "cf" "cf", {{0s, false}, {10s, false}, {20s, true}}},
        // A picture on an earlier connection does not make the next one good.
        {"cpf" "cf", {{0s, false}, {10s, false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(play(backoff, c.script), c.waits) << c.script;
}

TEST(ReconnectBackoff, ACeilingShorterThanTheFirstWaitKeepsTheFirst) {
    EXPECT_EQ(play(ReconnectBackoff(300ms, 100ms), "cfcf"), (std::vector<Wait>{{300ms, false}, {300ms, false}}));
    EXPECT_EQ(play(ReconnectBackoff(100ms, 250ms), "cfcfcf"),
              (std::vector<Wait>{{100ms, false}, {200ms, true}, {250ms, true}}));
}

TEST(ReconnectBackoff, WaitsReadAsAPersonSaysThem) {
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {15s, "15 s"}, {60s, "60 s"}, {90s, "90 s"}, {120s, "2 min"}, {240s, "4 min"}, {300s, "5 min"}, {250ms, "250 ms"},
    };
    for (const auto& [delay, text] : cases) EXPECT_EQ(describe_wait(delay), text) << text;
}

}  // namespace
}  // namespace vistamat

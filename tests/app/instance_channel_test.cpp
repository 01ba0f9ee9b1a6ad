// A second start for a station finds the program that runs it and has its
// window raised; with nobody listening for that station it hears why.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "app/instance_channel.hpp"
#include "app/instance_stations.hpp"
#include "app/raw_instance_client.hpp"
#include "support/temp_dir.hpp"

namespace vistamat {
namespace {

using test::counting_listener;
using test::station_in;

TEST(InstanceChannel, EveryLaterStartHasTheRunningWindowRaised) {
    test::TempDir dir;
    const Station station = station_in(dir / "station");
    std::atomic<int> raised = 0;
    const InstanceListener listener = counting_listener(station, raised);

    for (int start = 1; start <= 2; ++start) {
        const auto asked = ask_running_instance_to_raise(station);
        ASSERT_TRUE(asked) << asked.error();
        // The listener answers once the window has been asked for.
        EXPECT_EQ(raised, start);
    }
}

TEST(InstanceChannel, AStartThatNobodyAnswersForItsStationHearsWhy) {
    struct Case {
        const char* what;
        std::function<std::optional<InstanceListener>(const Station& asked, const Station& other)> before;
    };
    std::atomic<int> raised = 0;
    const Case cases[] = {
        {"no program ever listened", [](const Station&, const Station&) { return std::nullopt; }},
        {"only another station's program listens",
         [&raised](const Station&, const Station& other) {
             return std::optional<InstanceListener>(counting_listener(other, raised));
         }},
        {"the station's program stopped listening",
         [&raised](const Station& asked, const Station&) {
             { const InstanceListener ended = counting_listener(asked, raised); }
             return std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const Station asked = station_in(dir / "asked");
        const Station other = station_in(dir / "other");
        const auto listening = c.before(asked, other);

        const auto answer = ask_running_instance_to_raise(asked);
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find("aucun programme n'écoute"), std::string::npos) << answer.error();
        EXPECT_EQ(raised, 0);
    }
}

// Deeper than an AF_UNIX address can name, yet within the 260 characters
// of a Windows path.
TEST(InstanceChannel, AStationDeepInFoldersIsReachedAllTheSame) {
    test::TempDir dir;
    std::filesystem::path deep = dir.path();
    for (char letter = 'a'; letter < 'e'; ++letter) deep /= std::string(50, letter);
    ASSERT_GT(deep.native().size(), 200U);
    const Station station = station_in(deep);
    std::atomic<int> raised = 0;
    const InstanceListener listener = counting_listener(station, raised);

    const auto asked = ask_running_instance_to_raise(station);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(raised, 1);
}

TEST(InstanceChannel, ASilentPeerHoldsUpNeitherLaterStartsNorTheEnd) {
    test::TempDir dir;
    const Station station = station_in(dir / "station");
    std::atomic<int> raised = 0;
    std::optional<InstanceListener> listener = counting_listener(station, raised);
    test::RawInstanceClient silent(test::address_of(station));
    ASSERT_TRUE(silent.connected());

    const auto asked = ask_running_instance_to_raise(station);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(raised, 1);

    // The listener stops with the silent peer still connected, and nothing
    // answers after it.
    listener.reset();
    EXPECT_FALSE(ask_running_instance_to_raise(station));
    EXPECT_EQ(raised, 1);
}

TEST(InstanceChannel, APeerAskingAnythingElseIsHungUpOn) {
    test::TempDir dir;
    const Station station = station_in(dir / "station");
    std::atomic<int> raised = 0;
    const InstanceListener listener = counting_listener(station, raised);

    // Another request, a line longer than any request, half a request: the
    // last one is hung up on once the listener's patience runs out.
    for (const std::string& request : {std::string("quit\n"), std::string(200, 'x'), std::string("rais")}) {
        SCOPED_TRACE(request);
        test::RawInstanceClient peer(test::address_of(station));
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.send(request));
        EXPECT_EQ(peer.receive_until_closed(), "");
    }
    EXPECT_EQ(raised, 0);
}

}  // namespace
}  // namespace vistamat

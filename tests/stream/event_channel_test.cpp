/*
 * Checks both ends of the event channel as senders are copied, moved and destroyed while one
 * receiver polls with try_receive(). The first test runs on a single thread and tells an empty
 * queue from a closed one, the second destroys the receiver before the sender, and the third lets
 * four threads send at once. The wake callback carries no events: the tests use it to count sends
 * and to observe how long its captures live.
 */
#include "stream/event_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vistamat {
namespace {

using Status = EventReceiver::Status;

TEST(EventChannel, DeliversInOrderThenReportsEmptyAndClosedApart) {
    auto [sender, receiver] = make_event_channel();
    sender.log("FTP3: [OK] Image envoyée");
    sender.send(StreamEvent{StreamEvent::PreviewUpdated{3}});

    auto first = receiver.try_receive();
    ASSERT_EQ(first.status, Status::Event);
    EXPECT_EQ(first.event, StreamEvent{StreamEvent::Log{"FTP3: [OK] Image envoyée"}});
    auto second = receiver.try_receive();
    ASSERT_EQ(second.status, Status::Event);
    EXPECT_EQ(second.event, StreamEvent{StreamEvent::PreviewUpdated{3}});
    EXPECT_EQ(receiver.try_receive().status, Status::Empty);

    {
        EventSender copy = sender;
        copy.log("copie");
        // The assignment gives up the sender's former end and takes over the copy's, so one live
        // end outlasts the block and the channel stays open.
        sender = EventSender(std::move(copy));
    }
    EXPECT_EQ(receiver.try_receive().status, Status::Event);
    {
        auto gone = std::move(sender);
    }
    EXPECT_EQ(receiver.try_receive().status, Status::Closed) << "every sending end released";
}

TEST(EventChannel, SendsAfterTheReceiverIsGoneAreDropped) {
    auto channel = make_event_channel();
    EventSender sender = channel.first;
    int wakes = 0;
    // Stands for the GUI loop the wake-up refers to, which goes with the window.
    auto window = std::make_shared<int>(0);
    const std::weak_ptr<int> window_kept = window;
    {
        auto receiver = std::move(channel.second);
        receiver.set_wake([&wakes, held = std::move(window)] { ++wakes; });
        sender.log("reçu");
        ASSERT_EQ(wakes, 1);
    }
    EXPECT_TRUE(window_kept.expired()) << "a stream still sending must not keep the window's wake-up alive";
    sender.log("perdu");  // must neither block nor crash
    EXPECT_EQ(wakes, 1) << "a dropped send wakes no one";
}

TEST(EventChannel, FourSendersAtOnceLoseNothingAndKeepEachOwnOrder) {
    constexpr int PER_STREAM = 5000;
    auto [sender, receiver] = make_event_channel();
    std::atomic<int> wakes{0};
    receiver.set_wake([&] { ++wakes; });

    std::vector<std::thread> streams;
    for (int stream = 1; stream <= 4; ++stream) {
        streams.emplace_back([stream, copy = sender] {
            for (int i = 0; i < PER_STREAM; ++i) copy.log("FTP" + std::to_string(stream) + ": " + std::to_string(i));
        });
    }
    // Streams are numbered 1 to 4, so slot 0 stays unused. For "FTP2: 17", text[3] is '2', which
    // gives stream 2, and next[2] must be 17.
    std::vector<int> next(5, 0);
    int received = 0;
    while (received < 4 * PER_STREAM) {
        auto got = receiver.try_receive();
        if (got.status != Status::Event) continue;
        const auto& text = std::get<StreamEvent::Log>(got.event.value).text;
        const int stream = text[3] - '0';
        ASSERT_EQ(text, "FTP" + std::to_string(stream) + ": " + std::to_string(next[stream])) << "lost or reordered";
        ++next[stream];
        ++received;
    }
    for (auto& thread : streams) thread.join();
    // The original sender still exists here, hence Empty and not Closed.
    EXPECT_EQ(receiver.try_receive().status, Status::Empty);
    EXPECT_EQ(wakes.load(), 4 * PER_STREAM) << "each send wakes the GUI loop";
}

}  // namespace
}  // namespace vistamat

/*
 * Exercises a queue with many sending ends and one receiving end, polled without waiting. The
 * channel counts as closed once the last sending end is gone, whether a plain copy or an adapted
 * one, so most tests release ends by moving them into a short scope. A send also calls the
 * receiver's wake function, on the sender's own thread. Once the receiver is gone, sends are
 * dropped.
 */
#include "engine/event_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vistamat {
namespace {

using Status = Receiver<std::string>::Status;

TEST(EventChannel, DeliversInOrderThenReportsEmptyAndClosedApart) {
    auto [sender, receiver] = make_channel<std::string>();
    sender.send("FTP3: [OK] Image envoyée");
    sender.send("preview 3");

    auto first = receiver.try_receive();
    ASSERT_EQ(first.status, Status::Item);
    EXPECT_EQ(first.item, "FTP3: [OK] Image envoyée");
    auto second = receiver.try_receive();
    ASSERT_EQ(second.status, Status::Item);
    EXPECT_EQ(second.item, "preview 3");
    EXPECT_EQ(receiver.try_receive().status, Status::Empty);

    {
        // A copy is made, used and moved back over the original. One sending end must be left
        // after that: the channel neither closes early nor stays open for a copy that no longer
        // exists.
        Sender<std::string> copy = sender;
        copy.send("copie");
        sender = Sender<std::string>(std::move(copy));
    }
    EXPECT_EQ(receiver.try_receive().status, Status::Item);
    {
        // Moves the last sending end into a variable that dies at once. The emptied sender still
        // in scope must not count as an end.
        auto gone = std::move(sender);
    }
    EXPECT_EQ(receiver.try_receive().status, Status::Closed) << "every sending end released";
}

TEST(EventChannel, AnAdaptedSenderKeepsTheChannelOpenAndSendsConvertedItems) {
    using Wide = std::variant<int, std::string>;
    auto [sender, receiver] = make_channel<Wide>();
    // Takes plain numbers and turns them into the channel's wider type on sending.
    Sender<int> narrow = sender.adapted<int>([](int number) { return Wide(number); });
    {
        auto gone = std::move(sender);
    }
    narrow.send(42);
    auto got = receiver.try_receive();
    ASSERT_EQ(got.status, Receiver<Wide>::Status::Item);
    EXPECT_EQ(got.item, Wide(42));
    EXPECT_EQ(receiver.try_receive().status, Receiver<Wide>::Status::Empty) << "the adapted sender is a sending end";
    {
        auto gone = std::move(narrow);
    }
    EXPECT_EQ(receiver.try_receive().status, Receiver<Wide>::Status::Closed);
}

TEST(EventChannel, GatesCombineAndDropSendsWhileClosed) {
    auto [sender, receiver] = make_channel<std::string>();
    bool outer = true;
    bool inner = true;
    // The gates read the flags by reference at every send, so changing a flag takes effect at
    // once.
    const auto gated = sender.gated([&] { return outer; }).gated([&] { return inner; });
    gated.send("both open");
    outer = false;
    gated.send("outer closed");
    outer = true;
    inner = false;
    gated.send("inner closed");
    // The sends made behind a closed gate are lost, not held back: nothing follows although the
    // outer gate is open again.
    EXPECT_EQ(receiver.try_receive().item, "both open");
    EXPECT_EQ(receiver.try_receive().status, Status::Empty) << "a gate added later must not reopen an earlier one";
}

TEST(EventChannel, SendsAfterTheReceiverIsGoneAreDropped) {
    auto channel = make_channel<std::string>();
    Sender<std::string> sender = channel.first;
    int wakes = 0;
    // Stands for the GUI loop the wake-up refers to, which goes with the window.
    auto window = std::make_shared<int>(0);
    // Watches the object without keeping it alive. The wake function gets the only owning pointer,
    // so this expires exactly when that function is destroyed.
    const std::weak_ptr<int> window_kept = window;
    {
        auto receiver = std::move(channel.second);
        receiver.set_wake([&wakes, held = std::move(window)] { ++wakes; });
        sender.send("reçu");
        // The count is right as soon as send returns, so the wake function is called within send.
        ASSERT_EQ(wakes, 1);
    }
    EXPECT_TRUE(window_kept.expired()) << "a stream still sending must not keep the window's wake-up alive";
    sender.send("perdu");  // must neither block nor crash
    EXPECT_EQ(wakes, 1) << "a dropped send wakes no one";
}

TEST(EventChannel, FourSendersAtOnceLoseNothingAndKeepEachOwnOrder) {
    constexpr int PER_STREAM = 5000;
    auto [sender, receiver] = make_channel<std::string>();
    std::atomic<int> wakes{0};
    // Runs on the four sending threads at once, hence the atomic counter.
    receiver.set_wake([&] { ++wakes; });

    std::vector<std::thread> streams;
    for (int stream = 1; stream <= 4; ++stream) {
        // Each thread gets its own sender and its own copy of the number, which the loop goes on
        // changing.
        streams.emplace_back([stream, copy = sender] {
            for (int i = 0; i < PER_STREAM; ++i) copy.send("FTP" + std::to_string(stream) + ": " + std::to_string(i));
        });
    }
    // Streams count from 1 to 4, so the fifth slot spares a subtraction; slot 0 stays unused.
    std::vector<int> next(5, 0);
    int received = 0;
    while (received < 4 * PER_STREAM) {
        auto got = receiver.try_receive();
        // Empty only means that the threads are behind, so it asks again. The original sender is
        // still alive, so the channel can't be closed here.
        if (got.status != Status::Item) continue;
        const auto& text = got.item;
        // In "FTP3: 17" the character at index 3 is the stream's digit, and 17 must be what
        // next[3] holds.
        const int stream = text[3] - '0';
        ASSERT_EQ(text, "FTP" + std::to_string(stream) + ": " + std::to_string(next[stream])) << "lost or reordered";
        ++next[stream];
        ++received;
    }
    // Joined before the wakes are counted: an item can be received before its sender has finished
    // waking.
    for (auto& thread : streams) thread.join();
    EXPECT_EQ(receiver.try_receive().status, Status::Empty);
    EXPECT_EQ(wakes.load(), 4 * PER_STREAM) << "each send wakes the GUI loop";
}

}  // namespace
}  // namespace vistamat

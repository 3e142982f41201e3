// The channel between threads: the bounded send that holds a peer-fed producer back, the send
// within a budget that cuts a slow receiver off, the receives that wait or poll, and the
// notification that wakes a receiver which cannot wait on a thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "util/channel.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// The bound is an argument of each send, not a property of the channel. With a bound of 2 and two
// items queued, the third send has to block; taking one item leaves one queued, so the send goes
// through and the order stays 1, 2, 3.
TEST(Channel, BoundedSendWaitsUntilTheReceiverTakesAnItem) {
    auto [tx, rx] = Channel<int>::make();
    ASSERT_TRUE(tx.send_bounded(1, 2));
    ASSERT_TRUE(tx.send_bounded(2, 2));
    std::atomic<bool> sent{false};
    std::atomic<int> producer_id{0};
    std::thread producer([&, sender = tx] {
        producer_id = this_thread_id();
        EXPECT_TRUE(sender.send_bounded(3, 2));
        sent = true;
    });
    // Without this wait, sent could be false merely because the thread had not got to the send
    // yet, and the next check would prove nothing.
    ASSERT_TRUE(wait_until_blocked(producer_id, 5000ms));
    EXPECT_FALSE(sent) << "the third item went in while two were queued";
    int item = 0;
    ASSERT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Item);
    EXPECT_EQ(item, 1);
    EXPECT_TRUE(wait_until([&] { return sent.load(); }, 5000ms));
    producer.join();
    // Order is kept across the wait.
    ASSERT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Item);
    EXPECT_EQ(item, 2);
    ASSERT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Item);
    EXPECT_EQ(item, 3);
}

TEST(Channel, UnboundedSendIsNotHeldBack) {
    auto [tx, rx] = Channel<int>::make();
    ASSERT_TRUE(tx.send_bounded(1, 1));
    EXPECT_TRUE(tx.send(2)); // the system's own senders never wait
    EXPECT_EQ(rx.try_recv(), 1);
    EXPECT_EQ(rx.try_recv(), 2);
}

TEST(Channel, BoundedSendEndsWhenTheReceiverGoes) {
    auto [tx, rx] = Channel<int>::make();
    // Moved to the heap so the test can end the receiver's life at a chosen moment, while the
    // producer is blocked.
    auto receiver = std::make_unique<Channel<int>::Receiver>(std::move(rx));
    ASSERT_TRUE(tx.send_bounded(1, 1));
    std::atomic<int> result{-1};
    std::atomic<int> producer_id{0};
    std::thread producer([&, sender = tx] {
        producer_id = this_thread_id();
        result = sender.send_bounded(2, 1) ? 1 : 0;
    });
    ASSERT_TRUE(wait_until_blocked(producer_id, 5000ms));
    EXPECT_EQ(result.load(), -1);
    // Destroying the receiver has to wake the blocked send and make it return false; nothing else
    // here would make room, so otherwise the thread would hang.
    receiver.reset();
    EXPECT_TRUE(wait_until([&] { return result.load() != -1; }, 5000ms));
    producer.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(Channel, WakeEndsAWaitingReceiveOnceWithoutAnItem) {
    auto [tx, rx] = Channel<int>::make();
    std::atomic<int> status{-1};
    // A wake reports Timeout, the same status as an expired wait, so only the clock tells them
    // apart: finishing under 30s shows that the 60s receive was cut short.
    auto started = std::chrono::steady_clock::now();
    std::thread receiver([&, r = std::move(rx)]() mutable {
        int item = 0;
        status = static_cast<int>(r.recv_timeout(item, 60s));
        // The wake is used up: the next wait runs to its time-out.
        EXPECT_EQ(r.recv_timeout(item, 50ms), Channel<int>::RecvStatus::Timeout);
        EXPECT_TRUE(tx.send(7));
        EXPECT_EQ(r.recv_timeout(item, 1s), Channel<int>::RecvStatus::Item);
        EXPECT_EQ(item, 7);
    });
    sleep_ms(50);
    tx.wake();
    receiver.join();
    EXPECT_EQ(status.load(), static_cast<int>(Channel<int>::RecvStatus::Timeout));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(Channel, AnItemWinsOverAWake) {
    auto [tx, rx] = Channel<int>::make();
    // The wake comes first, yet the receive returns the item. The second receive gives Timeout
    // whether a leftover wake or the clock ends it, so it only shows that no second item turns up.
    tx.wake();
    ASSERT_TRUE(tx.send(1));
    int item = 0;
    EXPECT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Item);
    EXPECT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Timeout);
}

TEST(Channel, ReceiveWaitsForASenderOnAnotherThread) {
    auto [tx, rx] = Channel<std::string>::make();
    // Moving tx leaves the thread's closure as the sole owner of a sender. Had it been copied, the
    // one in this scope would keep the channel open and the last recv would wait forever.
    std::thread t([sender = std::move(tx)] {
        sleep_ms(30);
        sender.send("handed over");
    });
    EXPECT_EQ(rx.recv(), "handed over");
    t.join();
    EXPECT_EQ(rx.recv(), std::nullopt); // every sender gone
}

TEST(Channel, PollTellsEmptyFromClosed) {
    using Ch = Channel<int>;
    auto [tx, rx] = Ch::make();
    EXPECT_EQ(rx.poll().status, Ch::RecvStatus::Timeout);
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(tx.send(i));
    for (int i = 0; i < 10000; ++i) {
        auto r = rx.poll();
        ASSERT_EQ(r.status, Ch::RecvStatus::Item);
        ASSERT_EQ(*r.item, i);
    }
    // One item stays queued when the only sender goes, so the channel is not closed yet: poll
    // hands out the 7 first and reports Closed after that.
    ASSERT_TRUE(tx.send(7));
    { auto gone = std::move(tx); }
    EXPECT_FALSE(rx.is_closed());
    auto last = rx.poll();
    EXPECT_EQ(last.status, Ch::RecvStatus::Item); // queued items come before the end
    EXPECT_EQ(rx.poll().status, Ch::RecvStatus::Closed);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, SendersSeeTheReceiverGo) {
    auto [tx, rx] = Channel<int>::make();
    auto receiver = std::make_unique<Channel<int>::Receiver>(std::move(rx));
    EXPECT_TRUE(tx.is_open());
    receiver.reset();
    EXPECT_FALSE(tx.is_open());
    EXPECT_FALSE(tx.send(1));
    EXPECT_EQ(tx.send_within(1, 1, 10), Channel<int>::SendStatus::Closed);
}

TEST(Channel, SendWithinBreaksTheChannelPastItsBudget) {
    using Ch = Channel<int>;
    struct Case {
        std::vector<std::size_t> costs; // sent in order
        std::size_t budget;
        std::size_t sent; // how many were taken before the channel broke (all: none broke)
    };
    // Nothing is taken between sends, so the costs add up: 4 + 4 + 4 = 12 fits a budget of 12, and
    // one more makes 13 and breaks the channel. The sum is not held against an item that finds the
    // queue empty, which is why 100 passes a budget of 10.
    const Case cases[] = {
        {{4, 4, 4}, 12, 3},    // exactly at the budget
        {{4, 4, 4, 1}, 12, 3}, // one byte more breaks it
        {{100}, 10, 1},        // a lone item is taken however large
        {{100, 1}, 10, 1},     // but nothing after it
        {{1, 1, 1}, 0, 1},     // a zero budget holds one item at a time
        {{0, 0, 0}, 0, 3},     // items that cost nothing never break it
        {{5, 5, 5, 5, 5}, 25, 5},
    };
    for (const auto& c : cases) {
        auto [tx, rx] = Ch::make();
        std::size_t sent = 0;
        Ch::SendStatus last = Ch::SendStatus::Sent;
        for (std::size_t cost : c.costs) {
            // Each item's value is its position, so the polls below can check the order as well as
            // the count.
            last = tx.send_within(static_cast<int>(sent), cost, c.budget);
            if (last != Ch::SendStatus::Sent)
                break;
            ++sent;
        }
        EXPECT_EQ(sent, c.sent) << c.budget;
        if (sent == c.costs.size()) {
            for (std::size_t i = 0; i < sent; ++i)
                EXPECT_EQ(rx.poll().item, static_cast<int>(i));
            EXPECT_TRUE(tx.is_open());
            continue;
        }
        // Broken: what was queued is dropped, and both ends see the channel closed at once.
        EXPECT_EQ(last, Ch::SendStatus::OverBudget);
        EXPECT_FALSE(tx.is_open());
        EXPECT_EQ(tx.send_within(0, 0, c.budget), Ch::SendStatus::Closed);
        EXPECT_FALSE(tx.send(0));
        EXPECT_TRUE(rx.is_closed());
        EXPECT_EQ(rx.poll().status, Ch::RecvStatus::Closed);
        int out = 0;
        EXPECT_EQ(rx.recv_timeout(out, 1s), Ch::RecvStatus::Closed);
    }
}

TEST(Channel, TakingItemsMakesRoomInTheBudget) {
    using Ch = Channel<int>;
    auto [tx, rx] = Ch::make();
    for (int round = 0; round < 1000; ++round) {
        // Two costs of 6 would exceed 10, so the channel survives only if taking an item gives its
        // cost back each round.
        ASSERT_EQ(tx.send_within(round, 6, 10), Ch::SendStatus::Sent);
        ASSERT_EQ(rx.try_recv(), round);
    }
    EXPECT_TRUE(tx.is_open());
}

TEST(Channel, OnSendIsToldOfEveryItemAndOfTheEnd) {
    auto [tx, rx] = Channel<int>::make();
    std::atomic<int> told{0};
    rx.on_send([&] { ++told; });
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send_bounded(2, 10));
    ASSERT_EQ(tx.send_within(3, 1, 10), Channel<int>::SendStatus::Sent);
    EXPECT_EQ(told.load(), 3);
    // The copy of the sender that ends with this thread causes no call of its own, since tx is
    // still alive: the count goes up by one, for the item.
    std::thread other([sender = tx] { sender.send(4); });
    other.join();
    EXPECT_EQ(told.load(), 4); // from whichever thread sends
    { auto gone = std::move(tx); }
    EXPECT_EQ(told.load(), 5); // the last sender gone: the receiver must look
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(rx.poll().item, i);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, OnSendIsToldOfABreak) {
    auto [tx, rx] = Channel<int>::make();
    std::atomic<int> told{0};
    rx.on_send([&] { ++told; });
    ASSERT_EQ(tx.send_within(1, 8, 10), Channel<int>::SendStatus::Sent);
    // 8 + 8 is over 10. The refused item and the break together make one call, so the count is 2
    // and not 3.
    ASSERT_EQ(tx.send_within(2, 8, 10), Channel<int>::SendStatus::OverBudget);
    EXPECT_EQ(told.load(), 2);
    EXPECT_TRUE(rx.is_closed());
}

TEST(Channel, ManyThreadsSendAndTheReceiverGetsEachItemOnce) {
    auto [tx, rx] = Channel<int>::make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, sender = tx] {
            // Thread t sends t * 1000 to t * 1000 + 999, so the four ranges cover 0 to 3999
            // without overlap and each value can index seen. The total cost of 4000 stays far
            // below the budget of 1048576.
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ(sender.send_within(t * 1000 + i, 1, 1u << 20),
                          Channel<int>::SendStatus::Sent);
        });
    for (auto& t : threads)
        t.join();
    // The sending threads are joined by now, so an empty try_recv means the end and not a pause
    // between items.
    std::vector<bool> seen(4000, false);
    while (auto item = rx.try_recv()) {
        ASSERT_FALSE(seen[static_cast<std::size_t>(*item)]);
        seen[static_cast<std::size_t>(*item)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 4000);
}

} // namespace
} // namespace orvane::test

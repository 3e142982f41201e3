// The thread channel's bounded send: a producer fed by a peer waits while the receiver is
// behind, and is released when an item is taken or the receiver goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.hpp"
#include "util/channel.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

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
    receiver.reset();
    EXPECT_TRUE(wait_until([&] { return result.load() != -1; }, 5000ms));
    producer.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(Channel, WakeEndsAWaitingReceiveOnceWithoutAnItem) {
    auto [tx, rx] = Channel<int>::make();
    std::atomic<int> status{-1};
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
    tx.wake();
    ASSERT_TRUE(tx.send(1));
    int item = 0;
    EXPECT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Item);
    EXPECT_EQ(rx.recv_timeout(item, 1s), Channel<int>::RecvStatus::Timeout);
}

} // namespace
} // namespace orvane::test

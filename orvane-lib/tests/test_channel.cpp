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

} // namespace
} // namespace orvane::test

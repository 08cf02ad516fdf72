#include "chan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "guarded.hpp"

using namespace std::chrono_literals;
using kiv::chan::RecvError;

TEST(Chan, DeliversInOrderAcrossThreads) {
    auto [tx, rx] = kiv::chan::channel<int>();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([tx = tx, t] {
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE(tx.send(t * 1000 + i));
        });
    }
    { auto drop = std::move(tx); }
    for (auto& s : senders)
        s.join();
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.recv()) {
        int t = *v / 1000;
        EXPECT_GT(*v % 1000, last[t]);  // per-sender FIFO
        last[t] = *v % 1000;
        ++count;
    }
    EXPECT_EQ(count, 4000);  // recv ends only after every sender is gone and all is drained
}

TEST(Chan, SendReportsReceiverGone) {
    auto [tx, rx] = kiv::chan::channel<std::string>();
    EXPECT_TRUE(tx.send("a"));
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send("b"));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(Chan, ReceiveVariantsReportEmptyTimeoutAndDisconnected) {
    auto [tx, rx] = kiv::chan::channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    EXPECT_EQ(rx.recv_timeout(20ms).error(), RecvError::Timeout);
    tx.send(7);
    EXPECT_EQ(rx.recv_deadline(std::chrono::steady_clock::now() + 1s).value(), 7);
    auto copy = tx;
    { auto drop = std::move(tx); }
    copy.send(8);
    { auto drop = std::move(copy); }
    EXPECT_EQ(rx.try_recv().value(), 8);  // queued items outlive the senders
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_timeout(1s).error(), RecvError::Disconnected);
    EXPECT_FALSE(rx.recv().has_value());
}

TEST(Chan, BlockedReceiveWakesWhenLastSenderLeaves) {
    auto [tx, rx] = kiv::chan::channel<int>();
    std::thread later([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(30ms);
        auto drop = std::move(tx);
    });
    EXPECT_FALSE(rx.recv().has_value());
    later.join();
}

TEST(Chan, BoundedSendWaitsForRoomAndOfferSaysFull) {
    auto [tx, rx] = kiv::chan::bounded<int>(2);
    ASSERT_TRUE(tx.offer(1));
    ASSERT_TRUE(tx.send(2));
    EXPECT_EQ(tx.offer(3).error(), kiv::chan::SendError::Full);
    std::atomic<bool> sent{false};
    std::thread blocked([&, tx = tx] {
        EXPECT_TRUE(tx.send(3));
        sent = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(sent) << "a full queue makes send wait";
    EXPECT_EQ(rx.recv().value(), 1);
    blocked.join();
    EXPECT_EQ(rx.recv().value(), 2);
    EXPECT_EQ(rx.recv().value(), 3);
}

TEST(Chan, BoundedSendWaitingForRoomFailsWhenTheReceiverGoes) {
    auto [tx, rx] = kiv::chan::bounded<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::thread blocked([tx = tx] { EXPECT_FALSE(tx.send(2)); });
    std::this_thread::sleep_for(30ms);
    { auto drop = std::move(rx); }
    blocked.join();
    EXPECT_EQ(tx.offer(3).error(), kiv::chan::SendError::Disconnected);
}

TEST(Guarded, UpdatesUnderTheLock) {
    kiv::Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                counter.with([](int& v) { ++v; });
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter.get(), 80000);
}

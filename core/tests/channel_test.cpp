/*
 * Checks a queue with many senders and one receiver, above all how each side learns that the other
 * is gone. An empty result from recv means that no sender is left and the backlog is drained;
 * recv_for also gives one on a timeout, and closed tells the two apart. The tests drop a sender by
 * moving it away or overwriting it.
 */
#include "herald/core/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace herald::core {
namespace {

    using namespace std::chrono_literals;

    TEST(Channel, DeliversTheBacklogBeforeReportingTheLastSenderGone)
    {
        auto [sender, receiver] = make_channel<std::string>();
        {
            auto copy = sender;
            EXPECT_TRUE(copy.send("from the copy"));
        }
        EXPECT_TRUE(sender.send("from the first"));
        {
            auto last = std::move(sender);
        }
        EXPECT_FALSE(sender.send("moved from"));

        EXPECT_EQ(receiver.recv(), "from the copy");
        // Both senders are gone by now, but one message still waits, so the channel does not count
        // as closed yet.
        EXPECT_FALSE(receiver.closed());
        EXPECT_EQ(receiver.recv(), "from the first");
        EXPECT_TRUE(receiver.closed());
        EXPECT_EQ(receiver.recv(), std::nullopt);
    }

    TEST(Channel, RecvWakesWhenTheLastSenderGoesOnAnotherThread)
    {
        auto [sender, receiver] = make_channel<Wake>();
        // The pause gives recv time to block first, so that the drop has to wake it.
        std::thread dropper([s = std::move(sender)]() mutable {
            std::this_thread::sleep_for(50ms);
            s = Sender<Wake>();
        });
        EXPECT_EQ(receiver.recv(), std::nullopt);
        dropper.join();
    }

    TEST(Channel, SendFailsOnceTheReceiverIsGone)
    {
        auto [sender, receiver] = make_channel<int>();
        EXPECT_TRUE(sender.receiver_alive());
        {
            auto gone = std::move(receiver);
        }
        EXPECT_FALSE(sender.send(1));
        EXPECT_FALSE(sender.receiver_alive());
    }

    TEST(Channel, ManySendersOnManyThreadsLoseNothing)
    {
        constexpr int kThreads = 8;
        constexpr int kEach = 2000;
        auto [sender, receiver] = make_channel<int>();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Thread 3 sends 6000 to 7999, so a lost or doubled number shows as a count other than
            // 1.
            threads.emplace_back([s = sender, t] {
                for (int i = 0; i < kEach; ++i)
                    s.send(t * kEach + i);
            });
        }
        // Without this the test's own sender would keep the channel open and the loop below would
        // never end.
        sender = Sender<int>();
        std::vector<int> seen(kThreads * kEach, 0);
        while (auto value = receiver.recv())
            ++seen[static_cast<std::size_t>(*value)];
        for (auto& thread : threads)
            thread.join();
        for (std::size_t i = 0; i < seen.size(); ++i)
            ASSERT_EQ(seen[i], 1) << i;
    }

    TEST(Channel, RecvForTimesOutOnAnOpenChannel)
    {
        auto [sender, receiver] = make_channel<int>();
        EXPECT_EQ(receiver.recv_for(20ms), std::nullopt);
        EXPECT_FALSE(receiver.closed());
        sender.send(7);
        EXPECT_EQ(receiver.try_recv(), 7);
    }

} // namespace
} // namespace herald::core

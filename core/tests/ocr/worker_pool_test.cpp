// The engine's workers: every job of a group runs once, jobs added while others run among them, and waiting
// for a group returns when its own jobs are done, whoever else uses the pool.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ocr/worker_pool.hpp"

using herald::core::ocr_detail::WorkerPool;

namespace {

TEST(WorkerPool, RunsEveryJobOnceAndWaitsForTheLast)
{
    for (std::size_t helpers : { 0u, 1u, 3u }) {
        WorkerPool pool(helpers);
        constexpr int kJobs = 40;
        std::vector<std::atomic<int>> runs(kJobs);
        std::atomic<int> finished { 0 };
        {
            WorkerPool::Group group(pool);
            // Half the jobs go in before any runs long; the rest while the first ones are still running.
            for (int i = 0; i < kJobs; ++i) {
                group.add([&, i] {
                    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
                    ++runs[static_cast<std::size_t>(i)];
                    ++finished;
                });
                if (i == kJobs / 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            group.wait();
            EXPECT_EQ(finished.load(), kJobs) << helpers << " helpers";
            // A group can take more jobs after a wait.
            group.add([&] { ++finished; });
        }
        EXPECT_EQ(finished.load(), kJobs + 1) << helpers << " helpers";
        for (int i = 0; i < kJobs; ++i) {
            EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << "job " << i << ", " << helpers << " helpers";
        }
    }
}

TEST(WorkerPool, AGroupWaitsForItsOwnJobsWhileAnotherThreadUsesThePool)
{
    WorkerPool pool(2);
    std::atomic<bool> release_slow { false };
    std::atomic<int> slow_done { 0 };
    std::atomic<int> quick_done { 0 };
    // One thread's group holds a job that runs until released; another thread's group must still finish.
    std::thread slow([&] {
        WorkerPool::Group group(pool);
        group.add([&] {
            while (!release_slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++slow_done;
        });
        group.wait();
    });
    {
        WorkerPool::Group group(pool);
        for (int i = 0; i < 10; ++i) {
            group.add([&] { ++quick_done; });
        }
        group.wait();
        EXPECT_EQ(quick_done.load(), 10);
        EXPECT_EQ(slow_done.load(), 0);
    }
    release_slow = true;
    slow.join();
    EXPECT_EQ(slow_done.load(), 1);
}

} // namespace

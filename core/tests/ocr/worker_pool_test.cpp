// The engine's workers: every job of a group runs once, jobs added while others run among them, and waiting
// for a group returns when its own jobs are done, whoever else uses the pool.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "herald/core/ocr.hpp"
#include "ocr/worker_pool.hpp"

using herald::core::ocr_detail::WorkerPool;

namespace {

int own_niceness()
{
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// The helpers read names beside a game: they run at the reading threads' low priority, and the thread that made
// the pool keeps its own.
TEST(WorkerPool, HelpersRunAtTheReadingPriority)
{
    int const before = own_niceness();
    ASSERT_LT(before, herald::core::kReadingNiceness) << "the test needs to start above the reading priority";
    WorkerPool pool(2);
    WorkerPool::Group group(pool);
    std::promise<std::pair<long, int>> helper;
    // This thread waits for the answer before it takes any job of the group, so a helper runs the job.
    group.add([&] { helper.set_value({ ::syscall(SYS_gettid), own_niceness() }); });
    auto const [thread, niceness] = helper.get_future().get();
    group.wait();
    EXPECT_NE(thread, ::syscall(SYS_gettid));
    EXPECT_EQ(niceness, herald::core::kReadingNiceness);
    EXPECT_EQ(own_niceness(), before);
}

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

#pragma once

// Workers that live as long as their owner and run the parts of one call side by side. Threads started and
// ended on every call would each leave a malloc arena of their own behind; these are started once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace herald::core::ocr_detail {

class WorkerPool {
public:
    // Throws std::system_error when a helper cannot be started, with every helper started before it ended.
    explicit WorkerPool(std::size_t helpers);
    ~WorkerPool();
    WorkerPool(WorkerPool const&) = delete;
    WorkerPool& operator=(WorkerPool const&) = delete;

    std::size_t helpers() const { return m_threads.size(); }

    // The jobs of one call. Jobs may be added while earlier ones run, and the pool's helpers start each as soon
    // as one is free; the thread that waits for the group runs its jobs too. Several groups may run at once, from
    // several threads; their jobs share the helpers, first come first served. A job must not throw.
    class Group {
    public:
        explicit Group(WorkerPool& pool);
        ~Group(); // waits for the jobs that were added
        Group(Group const&) = delete;
        Group& operator=(Group const&) = delete;

        void add(std::function<void()> job);
        // Runs the group's jobs that no helper has taken yet on this thread, then waits until every job of the
        // group has run. Jobs may be added again afterwards.
        void wait();

    private:
        friend class WorkerPool;
        struct State;
        WorkerPool& m_pool;
        std::shared_ptr<State> m_state;
    };

private:
    void serve();
    void stop() noexcept;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Group::State>> m_waiting; // groups that may hold jobs nobody has taken
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace herald::core::ocr_detail

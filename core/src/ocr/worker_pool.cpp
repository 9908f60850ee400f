#include "ocr/worker_pool.hpp"

#include <algorithm>
#include <utility>

#include "herald/core/ocr.hpp"

namespace herald::core::ocr_detail {

struct WorkerPool::Group::State {
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::function<void()>> pending; // added, not yet taken
    std::size_t unfinished = 0; // added, not yet run to the end

    // Takes the oldest job nobody has taken, if there is one.
    bool take(std::function<void()>& job)
    {
        std::lock_guard lock(mutex);
        if (pending.empty()) {
            return false;
        }
        job = std::move(pending.front());
        pending.pop_front();
        return true;
    }

    void run(std::function<void()>& job)
    {
        job();
        job = nullptr;
        std::lock_guard lock(mutex);
        if (--unfinished == 0) {
            finished.notify_all();
        }
    }
};

WorkerPool::WorkerPool(std::size_t helpers)
{
    // A thread that cannot be started (too many threads, no memory for its stack) throws std::system_error. The
    // helpers started by then are ended before it goes on: a pool that is not built is never destroyed, and its
    // running threads would end the process as the vector of them unwound.
    try {
        m_threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            m_threads.emplace_back([this] { serve(); });
        }
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() noexcept
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
}

void WorkerPool::serve()
{
    // The helpers read names, which can always wait for the game.
    herald::core::lower_thread_priority_for_reading();
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [&] { return m_stopping || !m_waiting.empty(); });
        if (m_stopping) {
            return;
        }
        std::shared_ptr<Group::State> const group = m_waiting.front();
        lock.unlock();
        std::function<void()> job;
        bool const took = group->take(job);
        if (took) {
            group->run(job);
        }
        lock.lock();
        // A group whose jobs are all taken waits no more; adding a job puts it back.
        if (!took) {
            std::lock_guard group_lock(group->mutex);
            if (group->pending.empty()) {
                std::erase(m_waiting, group);
            }
        }
    }
}

WorkerPool::Group::Group(WorkerPool& pool)
    : m_pool(pool)
    , m_state(std::make_shared<State>())
{
}

WorkerPool::Group::~Group() { wait(); }

void WorkerPool::Group::add(std::function<void()> job)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.push_back(std::move(job));
        ++m_state->unfinished;
    }
    if (m_pool.m_threads.empty()) {
        return;
    }
    {
        std::lock_guard lock(m_pool.m_mutex);
        if (std::find(m_pool.m_waiting.begin(), m_pool.m_waiting.end(), m_state) == m_pool.m_waiting.end()) {
            m_pool.m_waiting.push_back(m_state);
        }
    }
    m_pool.m_wake.notify_one();
}

void WorkerPool::Group::wait()
{
    for (std::function<void()> job; m_state->take(job);) {
        m_state->run(job);
    }
    std::unique_lock lock(m_state->mutex);
    m_state->finished.wait(lock, [&] { return m_state->unfinished == 0; });
}

} // namespace herald::core::ocr_detail

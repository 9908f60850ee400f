#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace herald::core {

// A thread-safe channel with many senders and one receiver.
//
// Overflow policy: unbounded. `send` never blocks and never drops a message while the receiver exists;
// memory grows with the backlog. The workers that feed these channels produce a handful of messages a
// minute (screenshot paths, uploader wake-ups), so a bound would only add a failure mode.
//
// Lifetime: the channel is open while at least one `Sender` exists. Once every sender is gone and the
// backlog is drained, `recv` returns none, which is how a consumer thread learns that it should end.
// Once the `Receiver` is gone, `send` drops its message and returns false.
//
// Senders are cheap to copy (a copy is a new sender, like a clone); each copy may be used on its own
// thread at the same time as the others. The receiver is move-only and belongs to one consumer thread.
template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

    template <class T>
    struct ChannelState {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        std::size_t senders = 0;
        bool receiver_alive = true;
    };

} // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other)
        : m_state(other.m_state)
    {
        retain();
    }
    Sender(Sender&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr))
    {
    }
    Sender& operator=(Sender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` for the receiver and wakes it. False (and the value dropped) when the receiver is
    // gone or this sender is empty (default-constructed or moved from).
    bool send(T value) const
    {
        if (!m_state)
            return false;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive)
                return false;
            m_state->queue.push_back(std::move(value));
        }
        m_state->ready.notify_one();
        return true;
    }

    // True while the receiver exists; a hint only, since the receiver may go at any moment.
    bool receiver_alive() const
    {
        if (!m_state)
            return false;
        std::lock_guard lock(m_state->mutex);
        return m_state->receiver_alive;
    }

    explicit operator bool() const { return m_state != nullptr; }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
        retain();
    }

    void retain()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }

    void release()
    {
        if (!m_state)
            return;
        bool last = false;
        {
            std::lock_guard lock(m_state->mutex);
            last = --m_state->senders == 0;
        }
        if (last)
            m_state->ready.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept
        : m_state(std::exchange(other.m_state, nullptr))
    {
    }
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::exchange(other.m_state, nullptr);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks until a message arrives (returned) or every sender is gone with nothing left (none).
    std::optional<T> recv()
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop_locked();
    }

    // Like `recv`, but gives up after `timeout` and then returns none as well; `closed` tells the two
    // cases apart.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout)
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        return pop_locked();
    }

    // The next message if one is waiting, without blocking.
    std::optional<T> try_recv()
    {
        if (!m_state)
            return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        return pop_locked();
    }

    // True once every sender is gone and the backlog is empty: no message can come any more.
    bool closed() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0 && m_state->queue.empty();
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }

    std::optional<T> pop_locked()
    {
        if (m_state->queue.empty())
            return std::nullopt;
        std::optional<T> value(std::move(m_state->queue.front()));
        m_state->queue.pop_front();
        return value;
    }

    void close()
    {
        if (!m_state)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            dropped.swap(m_state->queue);
        }
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// Creates a channel and returns its first sender and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// The message of a channel that only wakes its receiver (the uploader's wake-up).
struct Wake {
    friend bool operator==(Wake, Wake) = default;
};

} // namespace herald::core

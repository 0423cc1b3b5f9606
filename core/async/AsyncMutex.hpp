#pragma once

// A mutex for coroutines: one permit, awaited instead of blocked on. Waiters get the permit in
// the order they asked for it; an unlock hands it straight to the first waiter, so nobody can
// take it in between. Lock, try_lock and the guard's release may be called from any thread.
//
// Cancellation: a waiter cancelled (any cancellation type) before the permit reached it leaves
// the queue and its lock() throws boost::system::system_error with operation_aborted, holding
// nothing. Once the permit has been handed to a waiter it belongs to that waiter's guard, which
// gives it back when destroyed, even if the waiter's coroutine never resumes. So a cancelled
// waiter never holds the permit and never loses it.
//
// The mutex must outlive every guard and every waiter.

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace quorvi::async {

class AsyncMutex {
public:
    // Owns the permit while it lives; an empty guard (default or moved-from) owns nothing.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }

        // Gives the permit back now (to the first waiter, if any).
        void unlock() noexcept {
            if (AsyncMutex* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
        }
        bool owns_lock() const noexcept { return mutex_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}

        AsyncMutex* mutex_ = nullptr;
    };

    // A waiting lock() call; defined in the source file.
    struct Waiter;

    AsyncMutex() = default;
    ~AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits for the permit. The coroutine resumes through its own executor, never inside
    // another coroutine's unlock.
    boost::asio::awaitable<Guard> lock();

    // The permit when it is free and nobody waits; nothing otherwise.
    std::optional<Guard> try_lock() noexcept;

private:
    template <typename Handler>
    void start_wait(Handler handler);
    void unlock() noexcept;
    // Removes a waiter that is still queued and completes it with operation_aborted.
    void cancel(Waiter* waiter) noexcept;

    std::mutex mutex_;
    bool locked_ = false;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
};

}  // namespace quorvi::async

#pragma once

// The bytes all clients' send queues may hold together, so that many clients that read nothing
// cannot make the relay keep each one's full queue. Any thread.

#include <atomic>
#include <cstddef>

namespace quorvi::relay {

class QueueBudget {
public:
    explicit QueueBudget(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // Takes `bytes`; false (nothing taken) when they do not fit.
    bool try_take(std::size_t bytes) {
        std::size_t now = used_.load();
        do {
            if (bytes > max_bytes_ - now) return false;
        } while (!used_.compare_exchange_weak(now, now + bytes));
        return true;
    }
    void give_back(std::size_t bytes) { used_.fetch_sub(bytes); }
    std::size_t used() const { return used_.load(); }

private:
    const std::size_t max_bytes_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace quorvi::relay

#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace quorvi::quic {

class PermitPool;

// One permit of a PermitPool, given back when the Permit is destroyed (or released earlier).
// Move-only; safe to move to and drop on any thread.
class Permit {
public:
    Permit() = default;
    Permit(Permit&& other) noexcept : pool_(std::move(other.pool_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    explicit operator bool() const noexcept { return pool_ != nullptr; }
    void release() noexcept;

private:
    friend class PermitPool;
    explicit Permit(std::shared_ptr<PermitPool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<PermitPool> pool_;
};

// A fixed number of permits, taken without waiting: when none is free, `try_acquire` says so at
// once, so that a caller can turn work away instead of queueing it (Asio has no semaphore, and a
// waiting one would be the wrong tool here). Thread-safe.
class PermitPool : public std::enable_shared_from_this<PermitPool> {
public:
    static std::shared_ptr<PermitPool> create(std::size_t permits);

    // A permit, or nothing when all are taken.
    std::optional<Permit> try_acquire();
    std::size_t available() const noexcept { return available_.load(std::memory_order_acquire); }
    std::size_t capacity() const noexcept { return capacity_; }

private:
    friend class Permit;
    explicit PermitPool(std::size_t permits) : capacity_(permits), available_(permits) {}
    void give_back() noexcept { available_.fetch_add(1, std::memory_order_acq_rel); }

    const std::size_t capacity_;
    std::atomic<std::size_t> available_;
};

}  // namespace quorvi::quic

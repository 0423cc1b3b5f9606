/*
 * An atomic counter holds the free permits, and each Permit keeps its pool alive until it has
 * added its one back.
 */
#include "core/transport/quic/PermitPool.hpp"

namespace quorvi::quic {

Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
    }
    return *this;
}

void Permit::release() noexcept {
    // Moving pool_ out leaves it null, so a destructor running after release() gives nothing back
    // twice.
    if (auto pool = std::move(pool_)) pool->give_back();
}

std::shared_ptr<PermitPool> PermitPool::create(std::size_t permits) {
    return std::shared_ptr<PermitPool>(new PermitPool(permits));
}

std::optional<Permit> PermitPool::try_acquire() {
    auto n = available_.load(std::memory_order_acquire);
    do {
        if (n == 0) return std::nullopt;
    } while (!available_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel, std::memory_order_acquire));
    return Permit(shared_from_this());
}

}  // namespace quorvi::quic

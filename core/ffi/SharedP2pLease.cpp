/*
 * Keeps the client and host lease counts in step with the lives of the lease objects, where a null
 * state marks a lease that no longer counts.
 */
#include "core/ffi/SharedP2pLease.hpp"

#include "core/ffi/SharedP2pState.hpp"

namespace quorvi::ffi {

SharedP2pClientLease::SharedP2pClientLease(std::shared_ptr<SharedP2pState> state) : state_(std::move(state)) {
    state_->client_leases.fetch_add(1);
}

SharedP2pClientLease& SharedP2pClientLease::operator=(SharedP2pClientLease&& other) noexcept {
    if (this != &other) {
        // Gives up the lease held so far before taking over the other's. The moved count stays as
        // it is, because the emptied source subtracts nothing when destroyed.
        if (state_) state_->client_leases.fetch_sub(1);
        state_ = std::move(other.state_);
    }
    return *this;
}

SharedP2pClientLease::~SharedP2pClientLease() {
    if (state_) state_->client_leases.fetch_sub(1);
}

SharedP2pHostLease::SharedP2pHostLease(std::shared_ptr<SharedP2pState> state) : state_(std::move(state)) {
    state_->host_leases.fetch_add(1);
}

SharedP2pHostLease& SharedP2pHostLease::operator=(SharedP2pHostLease&& other) noexcept {
    if (this != &other) {
        if (state_) state_->host_leases.fetch_sub(1);
        state_ = std::move(other.state_);
    }
    return *this;
}

SharedP2pHostLease::~SharedP2pHostLease() {
    if (state_) state_->host_leases.fetch_sub(1);
}

}  // namespace quorvi::ffi

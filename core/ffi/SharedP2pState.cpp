/*
 * Reads the shared entry under its mutex and returns copies, so a caller's endpoint handle
 * outlives a later replacement of the entry, though the endpoint may close at any moment.
 */
#include "core/ffi/SharedP2pState.hpp"

#include "core/p2p/EndpointLifecycle.hpp"

namespace quorvi::ffi {

bool SharedP2pState::has_live_endpoint() const { return current_live_endpoint() != nullptr; }

std::shared_ptr<p2p::EndpointLifecycle> SharedP2pState::current_live_endpoint() const {
    std::lock_guard lock(entry_mutex);
    if (!entry || entry->endpoint->is_closed()) return nullptr;
    return entry->endpoint;
}

std::optional<wan::StunProbeOutcome> SharedP2pState::cached_stun_outcome() const {
    std::lock_guard lock(entry_mutex);
    if (!entry) return std::nullopt;
    return entry->stun;
}

}  // namespace quorvi::ffi

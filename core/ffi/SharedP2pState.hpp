#pragma once

// The directory's shared peer-to-peer endpoint: at most one bound endpoint (the entry) with the
// relay settings and port it was bound with and the STUN outcome of its bind, the lock that
// serialises binding, replacing, refreshing and closing it, and the counts of those who keep it
// open. The operations on it are in SharedP2pOperations.hpp; the leases in SharedP2pLease.hpp.
//
// Lock order: `bind_lock` first, then the identity lock (only for a snapshot) or `entry_mutex`,
// never those two together; `entry_mutex` is held for short sections that never wait.

#include "core/async/AsyncMutex.hpp"
#include "core/ffi/P2pBinder.hpp"
#include "core/ffi/RelayBindKey.hpp"
#include "core/wan/StunProbe.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvi::p2p {
class EndpointLifecycle;
}

namespace quorvi::ffi {

// The bound endpoint.
struct SharedP2pEntry {
    std::shared_ptr<p2p::EndpointLifecycle> endpoint;
    RelayBindKey bind_key;     // the relay settings it was bound with
    wan::StunProbeOutcome stun;  // what its bind's STUN probe found
    std::uint16_t port = 0;    // the port asked for at bind time; 0 when any port would do
};

class SharedP2pState {
public:
    explicit SharedP2pState(P2pBinder bind) : binder(std::move(bind)) {}
    SharedP2pState(const SharedP2pState&) = delete;
    SharedP2pState& operator=(const SharedP2pState&) = delete;

    // An entry is there and its endpoint has not closed.
    bool has_live_endpoint() const;
    // A new handle to the entry's endpoint unless there is none or it has closed.
    std::shared_ptr<p2p::EndpointLifecycle> current_live_endpoint() const;
    // The entry's STUN outcome, also when its endpoint has closed since; nothing without an entry.
    std::optional<wan::StunProbeOutcome> cached_stun_outcome() const;

    const P2pBinder binder;
    // Held across every bind, replacement, refresh and close, with its waits.
    async::AsyncMutex bind_lock;
    mutable std::mutex entry_mutex;
    std::optional<SharedP2pEntry> entry;  // guarded by entry_mutex
    // Live host and client leases, and runtimes of the directory not yet destroyed.
    std::atomic<std::uint64_t> host_leases{0};
    std::atomic<std::uint64_t> client_leases{0};
    std::atomic<std::uint64_t> runtime_users{0};
};

}  // namespace quorvi::ffi

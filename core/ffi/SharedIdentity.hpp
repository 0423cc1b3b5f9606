#pragma once

// The per-directory parts that every runtime of one configuration directory shares: the
// identity with its trust list, the multicast DNS discovery slot, and the state of the shared
// peer-to-peer endpoint.

#include "core/identity/DeviceIdentity.hpp"

#include <memory>
#include <mutex>

namespace quorvi::discovery {
class DiscoveryService;
}

namespace quorvi::ffi {

// The directory's shared peer-to-peer endpoint (SharedP2pState.hpp).
class SharedP2pState;

// The directory's identity, guarded by its lock. The lock is held across a save to disk.
struct SharedIdentity {
    explicit SharedIdentity(identity::DeviceIdentity loaded) : identity(std::move(loaded)) {}

    std::mutex mutex;
    identity::DeviceIdentity identity;
};

// The directory's multicast DNS service, created on demand; at most one.
struct DiscoverySlot {
    DiscoverySlot();
    ~DiscoverySlot();

    std::mutex mutex;
    std::unique_ptr<discovery::DiscoveryService> service;
};

}  // namespace quorvi::ffi

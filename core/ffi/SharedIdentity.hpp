#pragma once

// The per-directory parts that every runtime of one configuration directory shares: the
// identity with its trust list, the multicast DNS discovery slot, and the state of the shared
// peer-to-peer endpoint.

#include "core/identity/DeviceIdentity.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvi::discovery {
class DiscoveryService;
}

namespace quorvi::ffi {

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

// The directory's shared peer-to-peer endpoint. Until the endpoint exists it counts only the
// runtimes of the directory; the operations on it are the hooks of SharedP2pHooks.hpp.
struct SharedP2pState {
    std::atomic<std::uint64_t> runtime_users{0};
};

}  // namespace quorvi::ffi

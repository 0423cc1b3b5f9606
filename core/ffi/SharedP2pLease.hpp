#pragma once

// What keeps the directory's shared peer-to-peer endpoint from being closed. A lease counts
// itself in its state while it lives (client and host leases in counts of their own) and holds
// the state alive. Dropping a lease never closes the endpoint: only an idle close or a reset
// after an error does, and only when no lease is left.

#include <memory>

namespace quorvi::ffi {

class SharedP2pState;

// Held by a session or diagnosis that uses the endpoint.
class SharedP2pClientLease {
public:
    explicit SharedP2pClientLease(std::shared_ptr<SharedP2pState> state);
    SharedP2pClientLease(SharedP2pClientLease&& other) noexcept = default;
    SharedP2pClientLease& operator=(SharedP2pClientLease&& other) noexcept;
    ~SharedP2pClientLease();

private:
    std::shared_ptr<SharedP2pState> state_;  // null once moved from
};

// Held by the host while its WAN side runs.
class SharedP2pHostLease {
public:
    explicit SharedP2pHostLease(std::shared_ptr<SharedP2pState> state);
    SharedP2pHostLease(SharedP2pHostLease&& other) noexcept = default;
    SharedP2pHostLease& operator=(SharedP2pHostLease&& other) noexcept;
    ~SharedP2pHostLease();

private:
    std::shared_ptr<SharedP2pState> state_;
};

}  // namespace quorvi::ffi

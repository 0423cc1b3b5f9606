#include "core/ffi/P2pBinder.hpp"

#include <mutex>

namespace quorvi::ffi {
namespace {

struct InstalledBinder {
    std::mutex mutex;
    P2pBinder binder;
};

InstalledBinder& installed() {
    static auto* const instance = new InstalledBinder();
    return *instance;
}

// This build has no peer-to-peer endpoint to bind: every bind fails with the same WAN error,
// which the acquirers hand on and the prewarm drops.
boost::asio::awaitable<Result<BoundP2pEndpoint>> bind_unavailable(identity::DeviceIdentity, std::uint16_t, bool) {
    co_return fail(QuorviError::wan("peer-to-peer endpoint not available"));
}

}  // namespace

P2pBinder process_p2p_binder() {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    if (slot.binder) return slot.binder;
    return bind_unavailable;
}

void install_p2p_binder(P2pBinder binder) {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    slot.binder = std::move(binder);
}

}  // namespace quorvi::ffi

/*
 * Keeps one replaceable binder for the process and falls back to a built-in coroutine when none is
 * installed. Both access functions go through the same mutex.
 */
#include "core/ffi/P2pBinder.hpp"

#include "core/p2p/P2pBind.hpp"
#include "core/p2p/SharedP2pEndpoint.hpp"

#include <mutex>

namespace quorvi::ffi {
namespace {

struct InstalledBinder {
    std::mutex mutex;
    P2pBinder binder;
};

InstalledBinder& installed() {
    // Allocated once and deliberately not freed, so a thread still running at process exit never
    // meets a destroyed mutex.
    static auto* const instance = new InstalledBinder();
    return *instance;
}

// The peer-to-peer endpoint of the device, bound from the snapshot's key and WAN settings.
boost::asio::awaitable<Result<BoundP2pEndpoint>> bind_endpoint(identity::DeviceIdentity snapshot, std::uint16_t port,
                                                               bool probe_relays) {
    auto bound = co_await wan::bind_p2p_endpoint_with_port(std::move(snapshot), port, probe_relays);
    if (!bound) co_return fail(bound.error());
    co_return BoundP2pEndpoint{.endpoint = std::move(bound->endpoint), .stun = std::move(bound->stun)};
}

}  // namespace

P2pBinder process_p2p_binder() {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    // Returns a copy, so a later install does not change a binder already handed out, and binding
    // runs without this lock.
    if (slot.binder) return slot.binder;
    return bind_endpoint;
}

void install_p2p_binder(P2pBinder binder) {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    slot.binder = std::move(binder);
}

}  // namespace quorvi::ffi

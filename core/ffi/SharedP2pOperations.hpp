#pragma once

// Getting, keeping and letting go of the directory's shared peer-to-peer endpoint. Every runtime
// of a configuration directory (host, probe, diagnosis, each client session) uses the one
// endpoint of its SharedP2pState: acquisitions reuse it while it fits the WAN settings or
// someone holds a lease, and bind a new one otherwise; it is closed only when no lease holds it.
//
// The identity is read as a snapshot (its lock taken only for the copy); the snapshot's WAN
// settings give the RelayBindKey, and the snapshot is what the binder receives. The awaitables
// run on the caller's executor; the spawn functions start a detached task on `io` and return.

#include "core/error/QuorviError.hpp"
#include "core/ffi/SharedP2pLease.hpp"
#include "core/wan/StunProbe.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace boost::asio {
class io_context;
}
namespace quorvi::p2p {
class EndpointLifecycle;
}

namespace quorvi::ffi {

class SharedP2pState;
struct SharedIdentity;

struct SharedP2pClientAcquisition {
    std::shared_ptr<p2p::EndpointLifecycle> endpoint;
    SharedP2pClientLease lease;
};

struct SharedP2pHostAcquisition {
    std::shared_ptr<p2p::EndpointLifecycle> endpoint;
    wan::StunProbeOutcome stun;  // the outcome of the endpoint's bind, also when reused
};

// How long a spawned prewarm waits for the endpoint to come online before it lets go.
inline constexpr std::chrono::milliseconds kPrewarmOnlineWait{2500};

// The text of the WAN error a prewarm fails with while a host lease is held.
inline constexpr const char* kHostBindInProgress = "host peer-to-peer endpoint bind in progress";

// The endpoint with a client lease. A live endpoint bound with the current relay settings is
// taken without waiting for the bind lock. Under the lock a live endpoint is reused when its
// settings match, or when anybody holds a lease (an endpoint in use keeps its settings until
// it is idle); otherwise it is closed, and waited for, before a new one is bound on any port
// without probing relays. A bind error comes back unchanged.
boost::asio::awaitable<Result<SharedP2pClientAcquisition>> acquire_shared_p2p_for_client(
    std::shared_ptr<SharedP2pState> state, std::shared_ptr<SharedIdentity> identity);

// The endpoint for the host's WAN side on `port` (0: any), for a caller that already holds a
// host lease. A live endpoint is reused when a client lease is held, when another host lease is
// held, or when its settings match and it was bound on `port` (any port matches 0); otherwise
// it is closed, and waited for, before a new one is bound on `port` with the relays probed.
boost::asio::awaitable<Result<SharedP2pHostAcquisition>> acquire_shared_p2p_for_host(
    std::shared_ptr<SharedP2pState> state, std::shared_ptr<SharedIdentity> identity, std::uint16_t port);

// A live endpoint, bound now (any port, relays not probed) when there is none. Fails with the
// WAN error kHostBindInProgress, binding nothing, while a host lease is held and nothing live is
// bound: the host's own bind is under way and picks its port.
boost::asio::awaitable<Result<std::shared_ptr<p2p::EndpointLifecycle>>> prewarm_shared_p2p_endpoint(
    std::shared_ptr<SharedP2pState> state, std::shared_ptr<SharedIdentity> identity);

// Runs the prewarm as a detached task; once bound it waits up to kPrewarmOnlineWait for the
// endpoint to come online. Errors and the wait's outcome are dropped.
void spawn_shared_p2p_prewarm(boost::asio::io_context& io, std::shared_ptr<SharedP2pState> state,
                              std::shared_ptr<SharedIdentity> identity) noexcept;

// Removes the entry and closes its endpoint gracefully, waiting for the close, unless a host or
// client lease is held.
boost::asio::awaitable<void> close_shared_p2p_if_idle(std::shared_ptr<SharedP2pState> state);

// Runs close_shared_p2p_if_idle as a detached task.
void spawn_close_shared_p2p_if_idle(boost::asio::io_context& io, std::shared_ptr<SharedP2pState> state) noexcept;

// After a failed connect attempt: with a lease held, tells a live endpoint that the network has
// changed (refresh); with none, removes the entry and closes its endpoint (reset), so the next
// acquisition binds afresh.
boost::asio::awaitable<void> refresh_or_reset_shared_p2p_after_error(std::shared_ptr<SharedP2pState> state);

}  // namespace quorvi::ffi

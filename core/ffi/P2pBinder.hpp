#pragma once

// How the directory's shared peer-to-peer endpoint gets bound. The shared-endpoint management
// calls the binder with an identity snapshot, the UDP port to bind (0: any) and whether the
// configured relays are probed first, and gets back the bound endpoint with the STUN outcome its
// bind produced, or the bind's error. The binder is injected, so the lease rules can be tried
// with a binder that counts its binds.

#include "core/error/QuorviError.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/wan/StunProbe.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvi::p2p {
class EndpointLifecycle;
}

namespace quorvi::ffi {

struct BoundP2pEndpoint {
    std::shared_ptr<p2p::EndpointLifecycle> endpoint;  // never null
    wan::StunProbeOutcome stun;
};

using P2pBinder = std::function<boost::asio::awaitable<Result<BoundP2pEndpoint>>(
    identity::DeviceIdentity snapshot, std::uint16_t port, bool probe_relays)>;

// The binder a directory's shared state is created with: the one installed last, else the
// built-in one (wan::bind_p2p_endpoint_with_port).
P2pBinder process_p2p_binder();

// Installs the binder that directories registered from now on use; an empty one restores the
// built-in binder. States created before keep theirs.
void install_p2p_binder(P2pBinder binder);

}  // namespace quorvi::ffi

#pragma once

// Binding the device's peer-to-peer endpoint from its identity and WAN settings, and reading back
// how one of its connections travels.

#include "core/error/QuorviError.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/p2p/P2pEndpoint.hpp"
#include "core/transport/LinkTelemetry.hpp"
#include "core/wan/RelayConfig.hpp"
#include "core/wan/StunProbe.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::p2p {
class SharedP2pEndpoint;
}

namespace quorvi::wan {

struct BoundP2pEndpoint {
    std::shared_ptr<p2p::SharedP2pEndpoint> endpoint;  // never null
    StunProbeOutcome stun;                            // empty after the default bind
};

// The relays of the endpoint for the WAN settings `wan` with the custom relays `custom`:
// the public relays when there are no custom ones, or when the relays were probed and none
// answered (`probed`); the probed relays when some answered; else every custom relay with the
// trimmed access token.
std::vector<RelayConfig> choose_relay_configs(const identity::WanConfig& wan, const std::vector<RelayUrl>& custom,
                                              const std::optional<std::vector<RelayConfig>>& probed);

// Probes the NAT from `port` (0: any) and, for a host with custom relays and the public fallback
// on (`probe_relays`), the custom relays at the same time; then binds the endpoint on the probed
// IPv4 port (IPv6 on the same number when free) with the probe's public addresses as external
// addresses. When that bind fails the endpoint is bound on its default addresses and the outcome
// is empty. The endpoint runs on a strand of the caller's executor. Error: Wan, when even the
// default bind fails.
boost::asio::awaitable<Result<BoundP2pEndpoint>> bind_p2p_endpoint_with_port(identity::DeviceIdentity identity,
                                                                             std::uint16_t port, bool probe_relays);

// The bind once the probes are done: the relays by choose_relay_configs (with `probed`, the
// custom relays that answered a host's probe), then the endpoint on the outcome's IPv4 port (IPv6
// on the same number when free) with the outcome's public addresses as external addresses, or,
// when that fails or the outcome has no port, on its default addresses with the empty outcome.
boost::asio::awaitable<Result<BoundP2pEndpoint>> bind_probed_p2p_endpoint(
    identity::DeviceIdentity identity, StunProbeOutcome outcome, std::optional<std::vector<RelayConfig>> probed);

// The path a connection uses now as a link telemetry; any thread.
transport::LinkTelemetry inspect_p2p_connection(const p2p::P2pConnection& connection);

}  // namespace quorvi::wan

#pragma once

// The WAN side's registration task: it keeps the connection string in `host_ticket` and the
// device code registered with the coordination service, passing every `tick`, 250 ms after each
// change of the endpoint's address, and at once after the service assigned another code; it
// sends only when the string or the coordination URL changed, a new code was assigned, or 300 s
// passed since the last accepted registration. Ends on the stop signal, when the host stops, or
// when the endpoint's address watch ends.

#include "core/ffi/HostWan.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {
class EndpointLifecycle;
}

namespace quorvi::ffi {

// `external` are the public addresses the endpoint was bound with, `local_v4_port` its IPv4 port
// (0: no refresh of the public address by STUN).
boost::asio::awaitable<void> run_host_registration(std::shared_ptr<const HostWanSide> side,
                                                   std::shared_ptr<p2p::EndpointLifecycle> endpoint,
                                                   WanStopReceiver stop,
                                                   std::vector<boost::asio::ip::udp::endpoint> external,
                                                   std::uint16_t local_v4_port);

}  // namespace quorvi::ffi

// The host's ticket from its bound peer-to-peer endpoint: the endpoint reports its own address
// and the pure rules of QuorviTicket::from_own_address make the ticket of it.

#include "core/identity/DeviceIdentity.hpp"
#include "core/p2p/P2pEndpoint.hpp"
#include "core/wan/QuorviTicket.hpp"

namespace quorvi::wan {

boost::asio::awaitable<QuorviTicket> QuorviTicket::from_endpoint(const p2p::P2pEndpoint& endpoint,
                                                                 identity::DeviceIdentity identity,
                                                                 std::uint16_t lan_quic_port) {
    auto reading = endpoint.own_address();
    const auto own = co_await std::move(reading);
    co_return from_own_address(own, identity, lan_quic_port);
}

}  // namespace quorvi::wan

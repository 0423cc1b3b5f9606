#pragma once

// Transport settings of direct QUIC connections: the LAN table, used by the host endpoint and by
// dials to private or local addresses, and the wide-area table, used by direct dials to public
// addresses. Values the tables do not name stay at the QUIC engine's defaults.

#include "core/transport/quic/TransportSettings.hpp"

#include <memory>

namespace boost::asio::ip {
class address;
}

namespace quorvi::transport {

using SharedTransportSettings = std::shared_ptr<const quic::TransportSettings>;

// A new settings object of the LAN table: idle timeout 8 s, keep-alive every 2 s, receive
// windows 16 MiB per stream and 32 MiB per connection, send window 32 MiB, initial RTT 4 ms,
// no path MTU discovery with every packet at most 1200 bytes of UDP payload, CUBIC.
SharedTransportSettings lan_transport_config();

// A new settings object of the wide-area table: idle timeout 12 s, keep-alive every 3 s,
// receive windows 8 MiB per stream and 16 MiB per connection, send window 16 MiB, initial RTT
// 40 ms, no path MTU discovery with 1200-byte packets. Two calls give equal, separate objects.
SharedTransportSettings wan_transport_config();

// The settings of a direct dial to `target`: LAN when the address is private or local
// (wan::is_lan_or_private_ip), wide-area otherwise.
SharedTransportSettings transport_config_for(const boost::asio::ip::address& target);

}  // namespace quorvi::transport

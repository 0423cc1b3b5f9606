#pragma once

// How a session's QUIC connection describes its link.

#include "core/transport/LinkTelemetry.hpp"
#include "core/transport/SessionBackend.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::session {

// The remote address as the session reports it: IPv4 as a.b.c.d:port, IPv6 as [address]:port.
// An IPv4-mapped IPv6 address (a dual-stack socket's view of an IPv4 peer) is written as IPv4.
std::string remote_address_text(const boost::asio::ip::udp::endpoint& remote);

// An RTT estimate in whole milliseconds (the fraction dropped), at most 9999.
std::uint32_t telemetry_rtt_ms(std::chrono::microseconds rtt);

// A LAN connection: its current peer address and RTT estimate (whole milliseconds, at most
// 9999); mode `lan` with the physical-LAN check for a private or local address, else
// `wan_direct`. A peer-to-peer connection: the path it uses now (wan::inspect_p2p_connection).
transport::LinkTelemetry backend_link_telemetry(const transport::SessionBackend& backend);

// The mode alone of backend_link_telemetry, without the physical-LAN check: cheap enough to ask
// before every frame (a peer-to-peer connection copies its packet layer's few paths).
transport::LinkMode backend_link_mode(const transport::SessionBackend& backend);

// A LAN connection: the telemetry, the transport label by link mode and address family, one
// candidate path and the connection's sent and lost packet counters. A peer-to-peer connection:
// the peer-to-peer labels and the counters of the path in use, and the number of known paths.
transport::TransportDetails backend_transport_details(const transport::SessionBackend& backend);

// The details of a WebRTC bridge's link; IPv6 when the address after "webrtc://" begins with
// "[" or holds more than one ":".
transport::TransportDetails bridge_transport_details(transport::LinkTelemetry telemetry);

}  // namespace quorvi::session

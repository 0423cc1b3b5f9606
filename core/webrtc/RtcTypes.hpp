#pragma once

// The types the WebRTC engine's layers share: instants the caller passes in, and datagrams with
// their local and remote addresses.

#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::webrtc {

using Instant = std::chrono::steady_clock::time_point;
using Endpoint = boost::asio::ip::udp::endpoint;

// A datagram to send from the local socket `source` to `destination`.
struct Transmit {
    Endpoint source;
    Endpoint destination;
    std::vector<std::uint8_t> data;
};

}  // namespace quorvi::webrtc

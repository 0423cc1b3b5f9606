#pragma once

// How the packet layer currently reaches one peer: its known paths (direct addresses whose ping
// got a pong, and the relay), which one is selected, and per path its round-trip time, the
// packets sent over it and the QUIC losses declared while it was selected.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {

struct PathInfo {
    enum class Kind { Direct, Relay };
    Kind kind = Kind::Relay;
    boost::asio::ip::udp::endpoint address;  // Direct: the peer's address
    std::string relay_url;                   // Relay: the relay packets leave by (empty: none yet)
    std::chrono::microseconds rtt{0};        // smoothed sealed-ping round trip; 0 while unknown
    std::uint64_t packets_sent = 0;
    std::uint64_t packets_lost = 0;
    bool selected = false;
};

using PathList = std::vector<PathInfo>;

}  // namespace quorvi::p2p

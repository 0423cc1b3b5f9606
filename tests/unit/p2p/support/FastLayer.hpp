#pragma once

// Packet-layer timers short enough that direct paths are found and lost within a test's
// patience, on loopback.

#include "core/p2p/PacketLayer.hpp"

#include <chrono>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p::test {

inline PacketLayerConfig fast_layer() {
    using namespace std::chrono_literals;
    PacketLayerConfig c;
    c.v4_bind = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
    c.tick = 50ms;
    c.ping_interval = 300ms;
    c.path_timeout = 1200ms;
    c.punch_first = 100ms;
    c.punch_max = 1s;
    return c;
}

}  // namespace quorvi::p2p::test

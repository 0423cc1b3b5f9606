#pragma once

// Ports for a host whose WAN side listens on the port after its LAN port.

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::ffi::testing {

// A UDP port that was free a moment ago, and the next one too.
inline std::uint16_t free_wan_port_pair() {
    boost::asio::io_context io;
    for (;;) {
        boost::asio::ip::udp::socket probe(io, {boost::asio::ip::udp::v4(), 0});
        const auto port = probe.local_endpoint().port();
        if (port >= 65534) continue;
        boost::system::error_code ec;
        boost::asio::ip::udp::socket next(io);
        next.open(boost::asio::ip::udp::v4());
        next.bind({boost::asio::ip::udp::v4(), static_cast<std::uint16_t>(port + 1)}, ec);
        if (!ec) return port;
    }
}

}  // namespace quorvi::ffi::testing

/*
 * Probes whether a UDP port is free by binding a throwaway IPv6-only socket to it, so the answer
 * holds only for the moment of the call.
 */
#include "core/wan/V6Port.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace quorvi::wan {

std::uint16_t pick_available_v6_port(std::uint16_t port) {
    // Binding port 0 would succeed on a port of the system's choosing, so zero is answered before
    // the probe.
    if (port == 0) return 0;
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io);
    boost::system::error_code ec;
    socket.open(boost::asio::ip::udp::v6(), ec);
    if (ec) return 0;
    socket.set_option(boost::asio::ip::v6_only(true), ec);  // a failure here is of no consequence
    socket.bind({boost::asio::ip::address_v6::any(), port}, ec);
    if (ec) return 0;
    socket.close(ec);
    return port;
}

}  // namespace quorvi::wan

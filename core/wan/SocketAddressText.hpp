#pragma once

#include <string>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::wan {

// "192.0.2.1:443" or "[2001:db8::1]:443": the address (an IPv6 one in brackets), a colon, the port.
std::string socket_address_text(const boost::asio::ip::udp::endpoint& ep);

}  // namespace quorvi::wan

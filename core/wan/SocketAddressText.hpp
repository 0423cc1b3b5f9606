#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::wan {

// "192.0.2.1:443" or "[2001:db8::1]:443": the address (an IPv6 one in brackets, RFC 5952 form,
// without a zone), a colon, the port.
std::string socket_address_text(const boost::asio::ip::udp::endpoint& ep);

// Reads the forms that `socket_address_text` writes: dotted-decimal IPv4 or a bracketed IPv6
// address (any valid IPv6 text, no zone), a colon and a decimal port from 0 to 65535. Nothing
// for any other text.
std::optional<boost::asio::ip::udp::endpoint> parse_socket_address_text(std::string_view text);

}  // namespace quorvi::wan

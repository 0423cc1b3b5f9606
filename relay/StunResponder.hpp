#pragma once

// The relay's STUN binding responder: every Binding Request on its UDP socket is answered with
// the address the request came from (XOR-MAPPED-ADDRESS). Anything else is ignored.

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

namespace quorvi::relay {

// Binds the socket and starts answering on `io`; the bound port, or why binding failed.
std::expected<std::uint16_t, std::string> start_stun_responder(boost::asio::io_context& io,
                                                               const boost::asio::ip::address& address,
                                                               std::uint16_t port);

}  // namespace quorvi::relay

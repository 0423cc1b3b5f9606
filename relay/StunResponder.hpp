#pragma once

// The relay's STUN binding responder: every Binding Request on its UDP socket is answered with
// the address the request came from (XOR-MAPPED-ADDRESS), up to a rate per source (IPv4
// address, IPv6 /64): a burst of kStunAnswerBurst, then kStunAnswersPerSecond. Anything else is
// ignored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

namespace quorvi::relay {

// A client asks once a probe; many clients behind one NAT share its address.
inline constexpr double kStunAnswerBurst = 32;
inline constexpr double kStunAnswersPerSecond = 8;
// Sources tracked one by one; beyond them, the rest share one rate.
inline constexpr std::size_t kStunRateSources = 16384;

// Binds the socket and starts answering on `io`; the bound port, or why binding failed.
std::expected<std::uint16_t, std::string> start_stun_responder(boost::asio::io_context& io,
                                                               const boost::asio::ip::address& address,
                                                               std::uint16_t port);

}  // namespace quorvi::relay

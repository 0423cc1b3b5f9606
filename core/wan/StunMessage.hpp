#pragma once

// The STUN Binding messages (RFC 5389): the Binding Request the NAT probe sends and the Binding
// Success Response it reads the mapped address from, and the responder's side of the same
// exchange. Pure functions of their arguments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::wan {

inline constexpr std::size_t kStunHeaderLen = 20;
inline constexpr std::array<std::uint8_t, 4> kStunMagicCookie = {0x21, 0x12, 0xA4, 0x42};

using StunTransactionId = std::array<std::uint8_t, 12>;

// A Binding Request without attributes: type 0x0001, length 0, the magic cookie, the transaction id.
std::array<std::uint8_t, kStunHeaderLen> build_stun_binding_request(const StunTransactionId& transaction_id);

// The mapped address of a Binding Success Response to the request with `transaction_id`: the
// XOR-MAPPED-ADDRESS when the response carries one, else the MAPPED-ADDRESS; none when the
// datagram is no such response (wrong type, cookie, length or transaction id) or holds neither
// attribute in a usable form. Attributes that run past the message length end the walk.
std::optional<boost::asio::ip::udp::endpoint> parse_stun_binding_response(
    std::span<const std::uint8_t> datagram, const StunTransactionId& transaction_id);

// The transaction id of a Binding Request: type 0x0001, the magic cookie, and a length field
// (a multiple of 4) that matches the datagram exactly; attributes are not looked at. None for
// any other datagram.
std::optional<StunTransactionId> parse_stun_binding_request(std::span<const std::uint8_t> datagram);

// The Binding Success Response to the request with `transaction_id`: one XOR-MAPPED-ADDRESS
// carrying `mapped` (IPv4 or IPv6).
std::vector<std::uint8_t> build_stun_binding_response(const StunTransactionId& transaction_id,
                                                      const boost::asio::ip::udp::endpoint& mapped);

}  // namespace quorvi::wan

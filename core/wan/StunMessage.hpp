#pragma once

// The two STUN messages of the NAT probe (RFC 5389): the Binding Request it sends and the
// Binding Success Response it reads the mapped address from. Pure functions of their arguments.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

}  // namespace quorvi::wan

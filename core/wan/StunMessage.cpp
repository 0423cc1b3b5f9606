#include "core/wan/StunMessage.hpp"

#include <algorithm>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace quorvi::wan {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;
using boost::asio::ip::udp;

constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint16_t kXorMappedAddressOld = 0x8020;  // the pre-RFC 5389 code point, still sent
constexpr std::uint8_t kFamilyV4 = 0x01;
constexpr std::uint8_t kFamilyV6 = 0x02;
constexpr std::uint16_t kMinMessageLen = 4;  // room for at least one attribute header

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Reads an address attribute's value. `mask` is XORed over the port (its first two bytes) and
// the address bytes (from its first byte on); all zeros for the plain MAPPED-ADDRESS.
std::optional<udp::endpoint> read_address(std::span<const std::uint8_t> value, std::span<const std::uint8_t, 16> mask) {
    if (value.size() < 8) return std::nullopt;
    const auto port = static_cast<std::uint16_t>(be16(value, 2) ^ (mask[0] << 8 | mask[1]));
    if (value[1] == kFamilyV4) {
        address_v4::bytes_type ip;
        for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = value[4 + i] ^ mask[i];
        return udp::endpoint(address_v4(ip), port);
    }
    if (value[1] == kFamilyV6 && value.size() >= 20) {
        address_v6::bytes_type ip;
        for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = value[4 + i] ^ mask[i];
        return udp::endpoint(address_v6(ip), port);
    }
    return std::nullopt;
}

}  // namespace

std::array<std::uint8_t, kStunHeaderLen> build_stun_binding_request(const StunTransactionId& transaction_id) {
    std::array<std::uint8_t, kStunHeaderLen> out{};
    out[0] = kBindingRequest >> 8;
    out[1] = kBindingRequest & 0xFF;
    std::copy(kStunMagicCookie.begin(), kStunMagicCookie.end(), out.begin() + 4);
    std::copy(transaction_id.begin(), transaction_id.end(), out.begin() + 8);
    return out;
}

std::optional<udp::endpoint> parse_stun_binding_response(std::span<const std::uint8_t> datagram,
                                                         const StunTransactionId& transaction_id) {
    if (datagram.size() < kStunHeaderLen || be16(datagram, 0) != kBindingSuccess) return std::nullopt;
    if (!std::equal(kStunMagicCookie.begin(), kStunMagicCookie.end(), datagram.begin() + 4)) return std::nullopt;
    const std::size_t length = be16(datagram, 2);
    if (kStunHeaderLen + length > datagram.size()) return std::nullopt;
    if (!std::equal(transaction_id.begin(), transaction_id.end(), datagram.begin() + 8)) return std::nullopt;
    if (length < kMinMessageLen) return std::nullopt;

    // XOR-MAPPED-ADDRESS masks the port and an IPv4 address with the cookie, an IPv6 address
    // with the cookie followed by the transaction id.
    std::array<std::uint8_t, 16> xor_mask{};
    std::copy(kStunMagicCookie.begin(), kStunMagicCookie.end(), xor_mask.begin());
    std::copy(transaction_id.begin(), transaction_id.end(), xor_mask.begin() + 4);
    const std::array<std::uint8_t, 16> no_mask{};

    std::optional<udp::endpoint> xor_mapped;
    std::optional<udp::endpoint> mapped;
    const std::size_t end = kStunHeaderLen + length;
    std::size_t at = kStunHeaderLen;
    while (at + 4 <= end) {
        const std::uint16_t type = be16(datagram, at);
        const std::size_t value_len = be16(datagram, at + 2);
        if (at + 4 + value_len > end) break;
        const auto value = datagram.subspan(at + 4, value_len);
        if (type == kXorMappedAddress || type == kXorMappedAddressOld) {
            if (auto found = read_address(value, xor_mask)) xor_mapped = found;
        } else if (type == kMappedAddress) {
            if (auto found = read_address(value, no_mask)) mapped = found;
        }
        at += 4 + (value_len + 3) / 4 * 4;
    }
    return xor_mapped ? xor_mapped : mapped;
}

}  // namespace quorvi::wan

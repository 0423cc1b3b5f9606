/*
 * Reduces every classification to prefix comparisons, on host-order integers for IPv4 and on 16
 * bytes for IPv6. The LAN and unusable tests first ask ipv4_part for an IPv4 address and turn to
 * the IPv6 rules only when there is none. addr_priority builds on the unusable test and then ranks
 * what is left by the address's outer family. The functions share only constant tables.
 */
#include "core/wan/IpAddressClass.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace quorvi::wan {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

struct V4Prefix {
    std::uint32_t network;
    unsigned length;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return ipv4(a, b, c, d); }

bool in_v4(std::uint32_t ip, V4Prefix prefix) { return in_ipv4_prefix(ip, prefix.network, prefix.length); }

template <std::size_t N>
bool in_any_v4(std::uint32_t ip, const std::array<V4Prefix, N>& prefixes) {
    for (const auto& p : prefixes) {
        if (in_v4(ip, p)) return true;
    }
    return false;
}

using V6Bytes = address_v6::bytes_type;

struct V6Prefix {
    V6Bytes network;
    unsigned length;
};

// Compares whole bytes while at least eight prefix bits remain, then the top bits of one more
// byte. For fe80::/10 the masks are 0xff and 0xc0, so febf:: matches and fec0:: does not. A length
// of 0 matches everything.
bool in_v6(const V6Bytes& ip, const V6Prefix& prefix) {
    unsigned remaining = prefix.length;
    for (std::size_t i = 0; i < ip.size() && remaining > 0; ++i) {
        const unsigned bits = remaining >= 8 ? 8 : remaining;
        // The cast cuts the shifted value back to one byte: with 2 bits, 0xff << 6 is 0x3fc0,
        // which becomes 0xc0.
        const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((ip[i] & mask) != (prefix.network[i] & mask)) return false;
        remaining -= bits;
    }
    return true;
}

// The other twelve bytes are zero and still count when a prefix is longer than 32 bits: 100::/64
// also requires bytes four to seven to be zero.
constexpr V6Bytes v6_head(std::uint8_t b0, std::uint8_t b1 = 0, std::uint8_t b2 = 0,
                          std::uint8_t b3 = 0) {
    return V6Bytes{b0, b1, b2, b3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// The /12 covers 172.16 to 172.31 and the /15 covers 198.18 and 198.19.
bool is_lan_or_private_v4(std::uint32_t ip) {
    static constexpr std::array<V4Prefix, 6> kLan = {{
        {v4(10, 0, 0, 0), 8},
        {v4(127, 0, 0, 0), 8},
        {v4(169, 254, 0, 0), 16},
        {v4(172, 16, 0, 0), 12},
        {v4(192, 168, 0, 0), 16},
        {v4(198, 18, 0, 0), 15},
    }};
    return in_any_v4(ip, kLan);
}

// This list overlaps the LAN list: 169.254/16 and 198.18/15 are in both, so being on a LAN does
// not make an address usable. 10/8 and 127/8 are only in the LAN list.
bool is_unusable_v4(std::uint32_t ip) {
    static constexpr std::array<V4Prefix, 7> kUnusable = {{
        {v4(0, 0, 0, 0), 8},          // "this network", 0.0.0.0 included
        {v4(169, 254, 0, 0), 16},     // link-local
        {v4(224, 0, 0, 0), 3},        // multicast, reserved and broadcast: 224.0.0.0 and up
        {v4(192, 0, 2, 0), 24},       // documentation (TEST-NET-1)
        {v4(198, 51, 100, 0), 24},    // documentation (TEST-NET-2)
        {v4(203, 0, 113, 0), 24},     // documentation (TEST-NET-3)
        {v4(198, 18, 0, 0), 15},      // benchmarking
    }};
    return in_any_v4(ip, kUnusable);
}

// The IPv4 address that the IPv4 rules judge: the address itself, or the IPv4 part of an
// IPv4-mapped IPv6 address; nothing for any other IPv6 address.
std::optional<std::uint32_t> ipv4_part(const address& ip) {
    if (ip.is_v4()) return ip.to_v4().to_uint();
    const address_v6 a = ip.to_v6();
    if (a.is_v4_mapped()) return make_address_v4(boost::asio::ip::v4_mapped, a).to_uint();
    return std::nullopt;
}

}  // namespace

bool is_private_ipv4(std::uint32_t ip) {
    static constexpr std::array<V4Prefix, 3> kPrivate = {{
        {v4(10, 0, 0, 0), 8},
        {v4(172, 16, 0, 0), 12},
        {v4(192, 168, 0, 0), 16},
    }};
    return in_any_v4(ip, kPrivate);
}

bool is_lan_or_private_ip(const address& ip) {
    if (const auto v4 = ipv4_part(ip)) return is_lan_or_private_v4(*v4);
    const address_v6 a = ip.to_v6();
    if (a.is_loopback()) return true;
    const V6Bytes bytes = a.to_bytes();
    return in_v6(bytes, {v6_head(0xfe, 0x80), 10}) || in_v6(bytes, {v6_head(0xfc), 7});
}

bool is_unusable_direct_ip(const address& ip) {
    if (const auto v4 = ipv4_part(ip)) return is_unusable_v4(*v4);
    const address_v6 a = ip.to_v6();
    if (a.is_unspecified()) return true;
    static const std::array<V6Prefix, 5> kUnusable = {{
        {v6_head(0xff), 8},                 // multicast
        {v6_head(0xfe, 0x80), 10},          // link-local
        {v6_head(0x20, 0x01, 0x0d, 0xb8), 32},  // documentation
        {v6_head(0x01, 0x00), 64},          // discard-only
        {v6_head(0xfc), 7},                 // unique local
    }};
    const V6Bytes bytes = a.to_bytes();
    for (const auto& p : kUnusable) {
        if (in_v6(bytes, p)) return true;
    }
    return false;
}

std::uint8_t addr_priority(const address& ip) {
    if (is_unusable_direct_ip(ip)) return 4;
    if (ip.is_v6()) {
        const address_v6 a = ip.to_v6();
        const V6Bytes bytes = a.to_bytes();
        // Loopback passes the unusable test above, so ::1 gets its 4 here.
        if (a.is_unspecified() || a.is_loopback() || in_v6(bytes, {v6_head(0xfe, 0x80), 10})) return 4;
        const bool global = in_v6(bytes, {v6_head(0x20), 3});
        // 6to4 (2002::/16) and Teredo (2001::/32) lie inside 2000::/3, so they must be taken out
        // separately. 2001:4860:: differs from Teredo in its third byte and stays global.
        const bool six_to_four = in_v6(bytes, {v6_head(0x20, 0x02), 16});
        const bool teredo = in_v6(bytes, {v6_head(0x20, 0x01, 0x00, 0x00), 32});
        if (!global || six_to_four || teredo) return 3;
        return 0;
    }
    const std::uint32_t a = ip.to_v4().to_uint();
    if (in_v4(a, {v4(127, 0, 0, 0), 8}) || in_v4(a, {v4(169, 254, 0, 0), 16}) || a == 0) return 4;
    if (in_v4(a, {v4(100, 64, 0, 0), 10})) return 3;
    if (is_private_ipv4(a)) return 2;
    return 1;
}

}  // namespace quorvi::wan

/*
 * Decides by address bits whether a source is a neighbour. on_link first refuses the kinds of
 * address that cannot be one, then accepts link-local sources, then asks each prefix through
 * contains.
 */
#include "core/discovery/LinkPrefix.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvi::discovery {
namespace {

namespace ip = boost::asio::ip;

template <std::size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned length) {
    // The clamp keeps both the byte comparison and a[whole] inside the array. A length of 0
    // matches every address of the family.
    length = std::min<unsigned>(length, N * 8);
    const unsigned whole = length / 8;
    if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
    const unsigned rest = length % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFFu << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

bool link_local(const ip::address& a) {
    if (a.is_v6()) return a.to_v6().is_link_local();
    return (a.to_v4().to_uint() & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254.0.0/16
}

}  // namespace

bool LinkPrefix::contains(const ip::address& other) const {
    if (address.is_v4() != other.is_v4()) return false;
    if (address.is_v4()) return same_prefix(address.to_v4().to_bytes(), other.to_v4().to_bytes(), length);
    return same_prefix(address.to_v6().to_bytes(), other.to_v6().to_bytes(), length);
}

bool on_link(const ip::address& source, std::span<const LinkPrefix> prefixes) {
    // Comes before the prefixes, so that even a very short prefix cannot let these sources in.
    if (source.is_unspecified() || source.is_multicast() || source.is_loopback()) return false;
    if (source.is_v6() && source.to_v6().is_v4_mapped()) return false;
    if (link_local(source)) return true;
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const LinkPrefix& p) { return p.contains(source); });
}

}  // namespace quorvi::discovery

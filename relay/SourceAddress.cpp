/*
 * Turns a peer's address into the 16-byte key that the per-source limits count by, and hashes that
 * key for their tables.
 */
#include "relay/SourceAddress.hpp"

#include <algorithm>
#include <random>

namespace quorvi::relay {

std::size_t SourceAddress::Hash::operator()(const SourceAddress& source) const noexcept {
    // Seeded per process, so that sources cannot be picked to fall into one bucket.
    static const std::uint64_t seed = std::random_device{}() * 0x9E3779B97F4A7C15ULL + std::random_device{}();
    std::uint64_t h = seed;
    for (std::size_t i = 0; i < source.bytes.size(); i += 8) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; j < 8; ++j) word = word << 8 | source.bytes[i + j];
        h ^= word;
        // Multiplying only carries upwards; the shift below brings the high bits back into the low
        // ones.
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
    }
    return static_cast<std::size_t>(h);
}

SourceAddress source_of(const boost::asio::ip::address& address) {
    SourceAddress out;
    if (address.is_v4()) {
        out.bytes = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
        return out;
    }
    const auto v6 = address.to_v6();
    // An IPv6 socket may report an IPv4 client this way; it must get the same key as over IPv4.
    if (v6.is_v4_mapped()) {
        out.bytes = v6.to_bytes();
        return out;
    }
    const auto bytes = v6.to_bytes();
    // The last eight bytes stay zero, so all addresses of one /64 compare equal.
    std::copy_n(bytes.begin(), 8, out.bytes.begin());
    return out;
}

}  // namespace quorvi::relay

/*
 * Sorts a datagram by its leading bytes alone; one that is empty, too short or matches neither
 * test comes out as QUIC.
 */
#include "core/p2p/DatagramKind.hpp"

#include "core/p2p/SealedMessage.hpp"

#include <algorithm>

namespace quorvi::p2p {

namespace {
constexpr std::uint8_t kStunCookie[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr std::size_t kStunHeaderLen = 20;
}  // namespace

DatagramKind classify_datagram(std::span<const std::uint8_t> d) noexcept {
    if (d.size() >= kSealedMagic.size() && std::equal(kSealedMagic.begin(), kSealedMagic.end(), d.begin())) {
        return DatagramKind::Sealed;
    }
    // The length test runs first, so bytes 4 to 7 exist when they are compared.
    if (d.size() >= kStunHeaderLen && (d[0] & 0xC0) == 0 && std::equal(d.begin() + 4, d.begin() + 8, kStunCookie)) {
        return DatagramKind::Stun;
    }
    return DatagramKind::Quic;
}

}  // namespace quorvi::p2p

/*
 * Draws random numbers, bytes and UUIDs from libsodium, initialising the library before each draw.
 */
#include "core/identity/Random.hpp"

#include "core/identity/Encoding.hpp"

#include <sodium.h>

#include <array>

namespace quorvi::identity {

std::uint32_t random_below(std::uint32_t upper_bound) {
    ensure_sodium();
    // randombytes_uniform rejects draws from the biased tail of the 32-bit range.
    return randombytes_uniform(upper_bound);
}

void random_fill(std::span<std::uint8_t> out) {
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    random_fill(b);
    // The upper bits are overwritten and the rest stay random: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = to_hex(b);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

}  // namespace quorvi::identity

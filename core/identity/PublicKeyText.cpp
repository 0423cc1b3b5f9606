/*
 * Converts Ed25519 public keys to text and back. Parsing picks the format by length alone, decodes
 * to 32 bytes, then asks libsodium whether those bytes decode to a curve point, so a key is
 * returned once both steps succeed.
 */
#include "core/identity/PublicKeyText.hpp"

#include "core/identity/Encoding.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <optional>

namespace quorvi::identity {

namespace {

constexpr std::size_t kHexKeyLength = 64;

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the bytes decompress to a point of the curve. Adding the neutral element makes
// libsodium decode the point without the main-subgroup and small-order checks of its other
// point functions.
bool decompresses(const Ed25519PublicKey& key) {
    ensure_sodium();
    std::array<std::uint8_t, crypto_core_ed25519_BYTES> neutral{};
    // The neutral element is the point (0, 1); its encoding is y in little-endian order, hence a 1
    // in the first byte.
    neutral[0] = 1;
    std::array<std::uint8_t, crypto_core_ed25519_BYTES> sum{};
    return crypto_core_ed25519_add(sum.data(), key.data(), neutral.data()) == 0;
}

}  // namespace

std::string public_key_text(const Ed25519PublicKey& key) { return to_hex(key); }

std::expected<Ed25519PublicKey, std::string> parse_public_key_text(std::string_view text) {
    std::optional<Bytes> bytes;
    // A text of 64 characters is never retried as base32.
    if (text.size() == kHexKeyLength) {
        if (!is_lower_hex(text)) return std::unexpected("64 characters that are not all lower-case hexadecimal digits");
        bytes = from_hex(text);
    } else {
        bytes = base32_decode_unpadded(text);
        if (!bytes || bytes->size() != Ed25519PublicKey{}.size()) {
            return std::unexpected(
                fmt::format("{} characters that are not the unpadded base32 of 32 bytes", text.size()));
        }
    }
    Ed25519PublicKey key{};
    // Both branches must leave exactly 32 bytes here, because the copy does not check the size of
    // the fixed array.
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!decompresses(key)) return std::unexpected("the bytes are not a point of the Ed25519 curve");
    return key;
}

}  // namespace quorvi::identity

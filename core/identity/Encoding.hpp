#pragma once

// Byte encodings and hashing shared by the identity: lowercase hexadecimal, standard and URL-safe Base64 and
// SHA-256 through libsodium, and the reading of unpadded base32.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::identity {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// Initialises libsodium once per process (safe to call from any thread, any number of times).
void ensure_sodium();

// Lowercase hexadecimal, two digits per byte, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Hexadecimal in either case, even length, nothing else; nothing on any other input.
std::optional<Bytes> from_hex(std::string_view text);

// Standard Base64 (RFC 4648 alphabet with + and /) with = padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Standard Base64 that must carry canonical = padding and no trailing bits; no white space.
// On failure the reason as text.
std::expected<Bytes, std::string> base64_decode_canonical(std::string_view text);

// URL-safe Base64 (RFC 4648 alphabet with - and _) without padding.
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);
// The same text appended to `out`.
void append_base64url_unpadded(std::string& out, std::span<const std::uint8_t> bytes);

// URL-safe Base64 without padding: "=", any symbol outside the URL-safe alphabet (white space,
// "+" and "/" included) and non-zero trailing bits are refused. On failure the reason as text.
std::expected<Bytes, std::string> base64url_decode_unpadded(std::string_view text);

// Unpadded base32 with the RFC 4648 alphabet (A to Z, 2 to 7), letters in either case. A length
// that no byte count gives, a symbol outside the alphabet (padding included) or leftover bits
// that are not zero give nothing.
std::optional<Bytes> base32_decode_unpadded(std::string_view text);

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits: the certificate fingerprint when
// given a leaf certificate's DER.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quorvi::identity

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvi::identity {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// An Ed25519 secret key: its 32 secret bytes (the RFC 8032 seed) with the public key that the
// standard key expansion gives. A plain value: copying copies the secret. It has no text or
// stream form on purpose; `secret_bytes` is for the identity file only. The secret is wiped
// when the value is destroyed.
class Ed25519SecretKey {
public:
    // The key made from 32 secret bytes.
    static Ed25519SecretKey from_secret_bytes(std::span<const std::uint8_t, 32> secret);

    Ed25519SecretKey(const Ed25519SecretKey&) = default;
    Ed25519SecretKey& operator=(const Ed25519SecretKey&) = default;
    ~Ed25519SecretKey();

    const std::array<std::uint8_t, 32>& secret_bytes() const noexcept { return secret_; }
    const Ed25519PublicKey& public_key() const noexcept { return public_; }

    // Deterministic RFC 8032 signature of the message.
    Ed25519Signature sign(std::span<const std::uint8_t> message) const;

    bool operator==(const Ed25519SecretKey&) const = default;

private:
    Ed25519SecretKey() = default;

    std::array<std::uint8_t, 32> secret_{};
    Ed25519PublicKey public_{};
};

// Strict verification: small-order points and non-canonical encodings of the key, R or S are
// rejected.
bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key,
                           std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature);

// A new secret key for the peer-to-peer endpoint: 32 bytes from the random source.
Ed25519SecretKey generate_p2p_secret();

// The key written as 64 hexadecimal digits (either case, white space around allowed);
// nothing for any other text.
std::optional<Ed25519SecretKey> decode_secret_hex(std::string_view text);

}  // namespace quorvi::identity

/*
 * Makes Ed25519 keys, signs with them and checks signatures through libsodium. A generated or
 * decoded key goes through from_secret_bytes, which derives the public half from the 32-byte
 * secret, so the two stored halves match. The 64-byte form that libsodium signs with is never
 * stored: it is rebuilt for each use and wiped afterwards.
 */
#include "core/identity/Ed25519Key.hpp"

#include "core/identity/Encoding.hpp"
#include "core/identity/Text.hpp"

#include <sodium.h>

namespace quorvi::identity {

Ed25519SecretKey Ed25519SecretKey::from_secret_bytes(std::span<const std::uint8_t, 32> secret) {
    ensure_sodium();
    Ed25519SecretKey key;
    std::copy(secret.begin(), secret.end(), key.secret_.begin());
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
    crypto_sign_seed_keypair(key.public_.data(), expanded.data(), key.secret_.data());
    sodium_memzero(expanded.data(), expanded.size());
    return key;
}

Ed25519SecretKey::~Ed25519SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

// There is no ensure_sodium call here because a key can only come from from_secret_bytes, or be a
// copy of one that did, so the library is already initialised.
Ed25519Signature Ed25519SecretKey::sign(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
    Ed25519PublicKey pk{};
    crypto_sign_seed_keypair(pk.data(), expanded.data(), secret_.data());
    Ed25519Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), expanded.data());
    sodium_memzero(expanded.data(), expanded.size());
    return sig;
}

bool ed25519_verify_strict(std::span<const std::uint8_t, 32> public_key,
                           std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t, 64> signature) {
    ensure_sodium();
    // libsodium's verifier rejects small-order A and R, non-canonical A and a non-canonical S.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       public_key.data()) == 0;
}

Ed25519SecretKey generate_p2p_secret() {
    ensure_sodium();
    std::array<std::uint8_t, 32> secret{};
    randombytes_buf(secret.data(), secret.size());
    auto key = Ed25519SecretKey::from_secret_bytes(secret);
    sodium_memzero(secret.data(), secret.size());
    return key;
}

std::optional<Ed25519SecretKey> decode_secret_hex(std::string_view text) {
    auto bytes = from_hex(trim_unicode_whitespace(text));
    // from_hex accepts any even length, and building the fixed-size span from another size would
    // be undefined. 62 digits, for example, give 31 bytes and end here.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    auto key = Ed25519SecretKey::from_secret_bytes(std::span<const std::uint8_t, 32>(*bytes));
    sodium_memzero(bytes->data(), bytes->size());
    return key;
}

}  // namespace quorvi::identity

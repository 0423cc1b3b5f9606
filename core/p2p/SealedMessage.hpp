#pragma once

// The sealed control messages that endpoints exchange beside QUIC, on the same socket and through
// relays: ping, pong and call-me. Each travels as one datagram
//
//   magic[6] | sender endpoint key[32] | nonce[24] | crypto_box(body)
//
// sealed with crypto_box (X25519, XSalsa20-Poly1305) between the X25519 forms of both endpoint
// keys, so only the two endpoints can read or forge it. The body:
//
//   ping     0x01 | txid[12] | zero padding (a ping is at least as long as any pong)
//   pong     0x02 | txid[12] | (address seen | 0x00 when it came through a relay)
//   call-me  0x03 | count (at most 32) | address*
//   address  := 0x04 | IPv4[4] | port (u16, big-endian)  or  0x06 | IPv6[16] | port
//
// A pong answers the ping with the same txid and names the address the ping came from. Body
// coding is pure; decoding checks the whole body.

#include "core/identity/Ed25519Key.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {

// First byte 0x1d: the QUIC fixed bit (0x40) is clear, and so are the two top bits STUN needs,
// whose cookie can never sit at bytes 4 to 7 of this prefix.
inline constexpr std::array<std::uint8_t, 6> kSealedMagic = {0x1d, 'Q', 'v', 'S', 'm', 0x01};
inline constexpr std::size_t kSealedNonceLen = 24;
inline constexpr std::size_t kSealedMacLen = 16;
inline constexpr std::size_t kSealedHeaderLen = kSealedMagic.size() + 32 + kSealedNonceLen;
// Bytes a sealed datagram adds around its body.
inline constexpr std::size_t kSealedOverhead = kSealedHeaderLen + kSealedMacLen;
inline constexpr std::size_t kMaxCallMeCandidates = 32;
// The longest pong body (an IPv6 address); pings are padded to at least this length.
inline constexpr std::size_t kPingBodyLen = 1 + 12 + 1 + 16 + 2;

using TxId = std::array<std::uint8_t, 12>;

struct SealedPing {
    TxId txid{};
    std::size_t body_length = kPingBodyLen;  // with padding; at least 13
    bool operator==(const SealedPing&) const = default;
};

struct SealedPong {
    TxId txid{};
    std::optional<boost::asio::ip::udp::endpoint> seen;  // nothing for a ping that came by relay
    bool operator==(const SealedPong&) const = default;
};

struct SealedCallMe {
    std::vector<boost::asio::ip::udp::endpoint> candidates;
    bool operator==(const SealedCallMe&) const = default;
};

using SealedBody = std::variant<SealedPing, SealedPong, SealedCallMe>;

enum class SealedBodyError {
    empty,          // no type byte
    unknown_type,   // a type byte outside the table
    bad_length,     // too short, too long, or an address running past the end
    bad_padding,    // a ping whose padding is not zero
    bad_address,    // an unknown family byte, or port 0
    too_many,       // a call-me with more than 32 candidates
};

std::string_view sealed_body_error_text(SealedBodyError error) noexcept;

// The body bytes. A ping is padded to max(body_length, 13) bytes; a call-me carries its first
// 32 candidates. An IPv4-mapped IPv6 address is written as IPv4, and read as IPv4 when a peer
// wrote it in its IPv6 form.
std::vector<std::uint8_t> encode_sealed_body(const SealedBody& body);
std::expected<SealedBody, SealedBodyError> decode_sealed_body(std::span<const std::uint8_t> body);

// The sender key of a datagram that carries the magic and is long enough to be sealed (it may
// still fail to open); nothing otherwise.
std::optional<identity::Ed25519PublicKey> sealed_sender(std::span<const std::uint8_t> datagram);

// The shared key of two endpoints, computed once per peer: the X25519 forms of our secret key and
// of their public key. Nothing when their key has no X25519 form or gives a weak shared secret.
class SealedBox {
public:
    static std::optional<SealedBox> between(const identity::Ed25519SecretKey& ours,
                                            const identity::Ed25519PublicKey& theirs);
    ~SealedBox();
    SealedBox(const SealedBox&) = default;
    SealedBox& operator=(const SealedBox&) = default;

    // A sealed datagram from us with a fresh random nonce.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> body) const;
    // The body of a datagram sealed by them to us; nothing when the magic, the sender key or the
    // authentication tag is wrong. `nonce` receives the datagram's nonce (for replay checks).
    std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> datagram,
                                                  std::array<std::uint8_t, kSealedNonceLen>* nonce = nullptr) const;

    const identity::Ed25519PublicKey& ours() const noexcept { return ours_; }
    const identity::Ed25519PublicKey& theirs() const noexcept { return theirs_; }

private:
    SealedBox() = default;
    std::array<std::uint8_t, 32> shared_{};
    identity::Ed25519PublicKey ours_{};
    identity::Ed25519PublicKey theirs_{};
};

}  // namespace quorvi::p2p

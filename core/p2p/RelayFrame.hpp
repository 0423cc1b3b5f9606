#pragma once

// The frames of the relay protocol. Every frame travels as one binary WebSocket message and
// starts with its type byte:
//
//   0x01 challenge  relay -> client   challenge[32]
//   0x02 login      client -> relay   public key[32] | signature[64]
//   0x03 login ok   relay -> client   (nothing)
//   0x04 send       client -> relay   destination key[32] | packet+
//   0x05 recv       relay -> client   source key[32] | packet+
//
//   packet := length (u16, big-endian, 1..65535) | bytes[length]
//
// A send or recv frame carries at least one packet, and its packets fill it exactly. The relay
// forwards a send frame as a recv frame with the same packets and the sender's logged-in key
// (the packets of several send frames of one sender may arrive in one recv frame).
// Decoding is pure and checks the whole frame; encoders refuse what a decoder would refuse.

#include "core/identity/Ed25519Key.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvi::p2p {

using RelayKey = identity::Ed25519PublicKey;
inline constexpr std::size_t kRelayKeyLen = 32;
inline constexpr std::size_t kRelayChallengeLen = 32;
using RelayChallenge = std::array<std::uint8_t, kRelayChallengeLen>;

// The longest packet a frame can carry (its length field is 16 bits).
inline constexpr std::size_t kMaxRelayPacketLen = 65535;
// Type byte and key in front of the packets of a send or recv frame.
inline constexpr std::size_t kRelayPacketsHeaderLen = 1 + kRelayKeyLen;
// Length field in front of every packet.
inline constexpr std::size_t kRelayPacketPrefixLen = 2;

// The response header of the WebSocket upgrade in which the relay names the largest message it
// reads (decimal bytes); a client sends no larger message.
inline constexpr std::string_view kRelayMaxMessageHeader = "Quorvi-Relay-Max-Message";

enum class RelayFrameType : std::uint8_t {
    challenge = 0x01,
    login = 0x02,
    login_ok = 0x03,
    send = 0x04,
    recv = 0x05,
};

struct RelayChallengeFrame {
    RelayChallenge challenge{};
};

struct RelayLoginFrame {
    RelayKey key{};
    identity::Ed25519Signature signature{};
};

struct RelayLoginOkFrame {};

// A send frame (peer = destination) or a recv frame (peer = source). `packets` is the frame's
// packet area, length prefixes included, already checked to hold whole packets only.
struct RelayPacketsFrame {
    RelayFrameType type = RelayFrameType::send;
    RelayKey peer{};
    std::span<const std::uint8_t> packets;
};

using RelayFrame = std::variant<RelayChallengeFrame, RelayLoginFrame, RelayLoginOkFrame, RelayPacketsFrame>;

enum class RelayFrameError {
    empty,             // no type byte
    unknown_type,      // a type byte outside the table
    bad_length,        // too short, or too long for a fixed-size frame
    no_packets,        // a send or recv frame without a packet
    bad_packet,        // a zero length, or a packet running past the end of the frame
};

// A short English description, for logs and close reasons.
std::string_view relay_frame_error_text(RelayFrameError error) noexcept;

std::expected<RelayFrame, RelayFrameError> decode_relay_frame(std::span<const std::uint8_t> frame);

std::vector<std::uint8_t> encode_relay_challenge(const RelayChallenge& challenge);
std::vector<std::uint8_t> encode_relay_login(const RelayLoginFrame& login);
std::vector<std::uint8_t> encode_relay_login_ok();

// A send or recv frame with the packets given. bad_packet for an empty or oversized packet,
// no_packets for none; `type` must be send or recv (unknown_type otherwise).
std::expected<std::vector<std::uint8_t>, RelayFrameError> encode_relay_packets(
    RelayFrameType type, const RelayKey& peer, std::span<const std::span<const std::uint8_t>> packets);

// The recv frame the relay delivers for a decoded send frame: the same packets, from `source`.
std::vector<std::uint8_t> relay_recv_from_send(const RelayPacketsFrame& send, const RelayKey& source);

// The packets of a decoded send or recv frame, in order, without their length prefixes.
std::vector<std::span<const std::uint8_t>> relay_packets(const RelayPacketsFrame& frame);

}  // namespace quorvi::p2p

/*
 * Translates relay frames between raw message bytes and typed structs, holding no state of its
 * own. Decoding picks the frame kind from the first byte, checks the length for that kind, then
 * fills a variant. For send and recv frames it also walks the packet area before handing out a
 * view of it, which is what lets relay_packets() and relay_recv_from_send() work on that view
 * without reporting errors. The encoders build a fresh byte vector, starting from the type byte.
 */
#include "core/p2p/RelayFrame.hpp"

#include "core/protocol/BigEndian.hpp"

#include <algorithm>

namespace quorvi::p2p {
namespace {

// Both lengths include the type byte (33 and 97), so they are compared with the size of the whole
// frame, not of its body.
constexpr std::size_t kChallengeFrameLen = 1 + kRelayChallengeLen;
constexpr std::size_t kLoginFrameLen = 1 + kRelayKeyLen + 64;

// Whether the packet area holds one or more whole packets and nothing else.
std::expected<void, RelayFrameError> check_packets(std::span<const std::uint8_t> area) {
    if (area.empty()) return std::unexpected(RelayFrameError::no_packets);
    std::size_t at = 0;
    // `at` never passes area.size(), so the subtractions below cannot wrap. For the area 00 03 aa
    // bb cc, the length is 3, `at` goes from 0 to 2 and then to 5, and the loop ends exactly at
    // the end; one more trailing byte would be too short for a prefix and give bad_packet.
    while (at < area.size()) {
        if (area.size() - at < kRelayPacketPrefixLen) return std::unexpected(RelayFrameError::bad_packet);
        const std::size_t len = protocol::load_u16_be(area, at);
        at += kRelayPacketPrefixLen;
        if (len == 0 || area.size() - at < len) return std::unexpected(RelayFrameError::bad_packet);
        at += len;
    }
    return {};
}

// Reserves room for the type byte and the body together, so a caller that passes the right body
// length appends without reallocating.
std::vector<std::uint8_t> with_type(RelayFrameType type, std::size_t body_len) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + body_len);
    out.push_back(static_cast<std::uint8_t>(type));
    return out;
}

}  // namespace

std::string_view relay_frame_error_text(RelayFrameError error) noexcept {
    switch (error) {
        case RelayFrameError::empty: return "empty frame";
        case RelayFrameError::unknown_type: return "unknown frame type";
        case RelayFrameError::bad_length: return "frame of the wrong length";
        case RelayFrameError::no_packets: return "frame without packets";
        case RelayFrameError::bad_packet: return "malformed packet length";
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new enumerator has no text.
    return "malformed frame";
}

std::expected<RelayFrame, RelayFrameError> decode_relay_frame(std::span<const std::uint8_t> frame) {
    if (frame.empty()) return std::unexpected(RelayFrameError::empty);
    const auto body = frame.subspan(1);
    // The enum has a fixed underlying type, so casting an arbitrary byte is well defined; a value
    // that matches no case leaves the switch and becomes unknown_type.
    switch (static_cast<RelayFrameType>(frame[0])) {
        case RelayFrameType::challenge: {
            if (frame.size() != kChallengeFrameLen) return std::unexpected(RelayFrameError::bad_length);
            RelayChallengeFrame out;
            // The copy has no bound of its own: the length check above is what guarantees that the
            // body is exactly as long as the array.
            std::copy(body.begin(), body.end(), out.challenge.begin());
            return out;
        }
        case RelayFrameType::login: {
            if (frame.size() != kLoginFrameLen) return std::unexpected(RelayFrameError::bad_length);
            RelayLoginFrame out;
            std::copy_n(body.begin(), kRelayKeyLen, out.key.begin());
            std::copy(body.begin() + kRelayKeyLen, body.end(), out.signature.begin());
            return out;
        }
        case RelayFrameType::login_ok:
            if (frame.size() != 1) return std::unexpected(RelayFrameError::bad_length);
            return RelayLoginOkFrame{};
        case RelayFrameType::send:
        case RelayFrameType::recv: {
            // A frame of exactly 33 bytes passes here and is refused by check_packets() as
            // no_packets; only a shorter one is bad_length.
            if (frame.size() < kRelayPacketsHeaderLen) return std::unexpected(RelayFrameError::bad_length);
            RelayPacketsFrame out;
            out.type = static_cast<RelayFrameType>(frame[0]);
            std::copy_n(body.begin(), kRelayKeyLen, out.peer.begin());
            // A view into the caller's bytes, not a copy: the decoded frame is usable only while
            // the buffer behind `frame` lives unchanged.
            out.packets = frame.subspan(kRelayPacketsHeaderLen);
            if (auto checked = check_packets(out.packets); !checked) return std::unexpected(checked.error());
            return out;
        }
    }
    return std::unexpected(RelayFrameError::unknown_type);
}

std::vector<std::uint8_t> encode_relay_challenge(const RelayChallenge& challenge) {
    auto out = with_type(RelayFrameType::challenge, challenge.size());
    out.insert(out.end(), challenge.begin(), challenge.end());
    return out;
}

std::vector<std::uint8_t> encode_relay_login(const RelayLoginFrame& login) {
    auto out = with_type(RelayFrameType::login, login.key.size() + login.signature.size());
    out.insert(out.end(), login.key.begin(), login.key.end());
    out.insert(out.end(), login.signature.begin(), login.signature.end());
    return out;
}

std::vector<std::uint8_t> encode_relay_login_ok() { return with_type(RelayFrameType::login_ok, 0); }

std::expected<std::vector<std::uint8_t>, RelayFrameError> encode_relay_packets(
    RelayFrameType type, const RelayKey& peer, std::span<const std::span<const std::uint8_t>> packets) {
    if (type != RelayFrameType::send && type != RelayFrameType::recv) {
        return std::unexpected(RelayFrameError::unknown_type);
    }
    if (packets.empty()) return std::unexpected(RelayFrameError::no_packets);
    std::size_t len = kRelayKeyLen;
    for (const auto& packet : packets) {
        // Every packet is checked before any output is built. The upper bound keeps the size
        // within the two length bytes written below, and an empty packet would be refused by the
        // decoder.
        if (packet.empty() || packet.size() > kMaxRelayPacketLen) return std::unexpected(RelayFrameError::bad_packet);
        len += kRelayPacketPrefixLen + packet.size();
    }
    auto out = with_type(type, len);
    out.insert(out.end(), peer.begin(), peer.end());
    for (const auto& packet : packets) {
        // High byte first: a packet of 300 bytes gets the prefix 01 2c. The second cast keeps just
        // the low eight bits.
        out.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(packet.size()));
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

// Copies the packet area as it stands, prefixes included, so nothing is parsed or checked again;
// `send` has to come from a successful decode.
std::vector<std::uint8_t> relay_recv_from_send(const RelayPacketsFrame& send, const RelayKey& source) {
    auto out = with_type(RelayFrameType::recv, kRelayKeyLen + send.packets.size());
    out.insert(out.end(), source.begin(), source.end());
    out.insert(out.end(), send.packets.begin(), send.packets.end());
    return out;
}

std::vector<std::span<const std::uint8_t>> relay_packets(const RelayPacketsFrame& frame) {
    std::vector<std::span<const std::uint8_t>> out;
    std::size_t at = 0;
    while (at + kRelayPacketPrefixLen <= frame.packets.size()) {
        const std::size_t len = protocol::load_u16_be(frame.packets, at);
        at += kRelayPacketPrefixLen;
        // Cannot happen for a decoded frame. For a hand-built one, the walk stops at the first bad
        // length and returns the packets before it, whose spans point into the frame's own buffer.
        if (len == 0 || frame.packets.size() - at < len) break;
        out.push_back(frame.packets.subspan(at, len));
        at += len;
    }
    return out;
}

}  // namespace quorvi::p2p

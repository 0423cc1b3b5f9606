/*
 * Checks the binary frames exchanged with a relay by encoding them, decoding them again and
 * comparing the fields, and by holding some results against bytes written out by hand. Packet
 * frames get the closest look: their layout, how the relay turns a send frame into a recv frame,
 * and their size limits. A table of broken frames ties each kind of damage to its error, and the
 * encoder is held to the same limits as the decoder.
 */
#include "core/p2p/RelayFrame.hpp"
#include "tests/unit/p2p/support/FilledKey.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvi::p2p {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::key_of;

// Joins hand-written pieces into one frame, so that expected bytes are built without the encoder
// under test.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes key_bytes(std::uint8_t fill) { return Bytes(kRelayKeyLen, fill); }

TEST(RelayFrameTest, FixedFramesRoundTrip) {
    RelayChallenge challenge;
    // Each byte differs from its neighbours, so a shifted or reordered copy would not compare
    // equal.
    for (std::size_t i = 0; i < challenge.size(); ++i) challenge[i] = static_cast<std::uint8_t>(i);
    const auto c = decode_relay_frame(encode_relay_challenge(challenge));
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<RelayChallengeFrame>(*c).challenge, challenge);

    RelayLoginFrame login{key_of(7), {}};
    login.signature.fill(9);
    const auto encoded = encode_relay_login(login);
    // One type byte, 32 bytes of key and 64 bytes of signature make 97.
    EXPECT_EQ(encoded.size(), 97u);
    EXPECT_EQ(encoded[0], 0x02);
    const auto l = decode_relay_frame(encoded);
    ASSERT_TRUE(l);
    EXPECT_EQ(std::get<RelayLoginFrame>(*l).key, login.key);
    EXPECT_EQ(std::get<RelayLoginFrame>(*l).signature, login.signature);

    const auto ok = decode_relay_frame(encode_relay_login_ok());
    ASSERT_TRUE(ok);
    EXPECT_TRUE(std::holds_alternative<RelayLoginOkFrame>(*ok));
}

TEST(RelayFrameTest, PacketsFrameLayoutAndForwarding) {
    const Bytes a = {0xAA};
    // 300 needs both length bytes (0x01, 0x2C), so swapped byte order or a one-byte length would
    // show.
    const Bytes b(300, 0xBB);
    const std::vector<std::span<const std::uint8_t>> packets = {a, b};
    const auto send = encode_relay_packets(RelayFrameType::send, key_of(1), packets);
    ASSERT_TRUE(send);
    // Type, destination key, then each packet behind its big-endian length.
    EXPECT_EQ(*send, concat({{0x04}, key_bytes(1), {0x00, 0x01, 0xAA}, {0x01, 0x2C}, b}));

    const auto decoded = decode_relay_frame(*send);
    ASSERT_TRUE(decoded);
    const auto& frame = std::get<RelayPacketsFrame>(*decoded);
    EXPECT_EQ(frame.type, RelayFrameType::send);
    EXPECT_EQ(frame.peer, key_of(1));
    const auto split = relay_packets(frame);
    ASSERT_EQ(split.size(), 2u);
    // A span has no equality operator, so each one is copied into a vector to be compared.
    EXPECT_EQ(Bytes(split[0].begin(), split[0].end()), a);
    EXPECT_EQ(Bytes(split[1].begin(), split[1].end()), b);

    // The relay's recv frame: same packets, the sender's key in place of the destination.
    const auto recv = relay_recv_from_send(frame, key_of(2));
    // Forwarding must give the same bytes as encoding a recv frame from scratch, so the receiver
    // cannot tell which way it was made.
    const auto expected = encode_relay_packets(RelayFrameType::recv, key_of(2), packets);
    ASSERT_TRUE(expected);
    EXPECT_EQ(recv, *expected);
}

// The error depends on how far decoding gets. An unknown type is reported even when a valid body
// follows; a wrong body size or an incomplete key is bad_length; a full key with nothing after it
// is no_packets; damage among the packets is bad_packet. One bad packet refuses the whole frame,
// even after a good one. In the trailing byte row, the 9 left after a one-byte packet is too short
// to be another length.
TEST(RelayFrameTest, MalformedFramesAreRefused) {
    const struct {
        std::string name;
        Bytes frame;
        RelayFrameError error;
    } cases[] = {
        {"empty", {}, RelayFrameError::empty},
        {"unknown type 0", {0x00}, RelayFrameError::unknown_type},
        {"unknown type 6", concat({{0x06}, key_bytes(1), {0, 1, 5}}), RelayFrameError::unknown_type},
        {"unknown type ff", {0xFF, 1, 2}, RelayFrameError::unknown_type},
        {"short challenge", concat({{0x01}, Bytes(31, 1)}), RelayFrameError::bad_length},
        {"long challenge", concat({{0x01}, Bytes(33, 1)}), RelayFrameError::bad_length},
        {"short login", concat({{0x02}, Bytes(95, 1)}), RelayFrameError::bad_length},
        {"long login", concat({{0x02}, Bytes(97, 1)}), RelayFrameError::bad_length},
        {"login ok with body", {0x03, 0x00}, RelayFrameError::bad_length},
        {"send without key", {0x04}, RelayFrameError::bad_length},
        {"send with short key", concat({{0x04}, Bytes(31, 1)}), RelayFrameError::bad_length},
        {"send without packets", concat({{0x04}, key_bytes(1)}), RelayFrameError::no_packets},
        {"recv without packets", concat({{0x05}, key_bytes(1)}), RelayFrameError::no_packets},
        {"half a length", concat({{0x04}, key_bytes(1), {0x00}}), RelayFrameError::bad_packet},
        {"zero length", concat({{0x04}, key_bytes(1), {0x00, 0x00}}), RelayFrameError::bad_packet},
        {"packet past the end", concat({{0x04}, key_bytes(1), {0x00, 0x03, 1, 2}}), RelayFrameError::bad_packet},
        {"trailing byte", concat({{0x04}, key_bytes(1), {0x00, 0x01, 1, 9}}), RelayFrameError::bad_packet},
        {"zero length after a packet", concat({{0x05}, key_bytes(1), {0x00, 0x01, 1, 0x00, 0x00}}),
         RelayFrameError::bad_packet},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_relay_frame(c.frame);
        // This has to stop the test, since the next line reads an error that exists only when
        // decoding failed.
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
        // Every error the table produces must also have a text to show.
        EXPECT_FALSE(relay_frame_error_text(decoded.error()).empty());
    }
}

TEST(RelayFrameTest, EncoderRefusesWhatTheDecoderWould) {
    const Bytes empty;
    // These two sizes sit on either side of the limit: the first must pass and the second, one
    // byte longer, must fail.
    const Bytes biggest(kMaxRelayPacketLen, 1);
    const Bytes too_big(kMaxRelayPacketLen + 1, 1);
    using Packets = std::vector<std::span<const std::uint8_t>>;
    EXPECT_EQ(encode_relay_packets(RelayFrameType::send, key_of(1), Packets{}).error(), RelayFrameError::no_packets);
    EXPECT_EQ(encode_relay_packets(RelayFrameType::send, key_of(1), Packets{empty}).error(), RelayFrameError::bad_packet);
    EXPECT_EQ(encode_relay_packets(RelayFrameType::send, key_of(1), Packets{too_big}).error(),
              RelayFrameError::bad_packet);
    // Login is a real frame type but carries no packets. The packet passed is valid, so the type
    // alone causes the refusal.
    EXPECT_EQ(encode_relay_packets(RelayFrameType::login, key_of(1), Packets{biggest}).error(),
              RelayFrameError::unknown_type);
    const auto max = encode_relay_packets(RelayFrameType::recv, key_of(1), Packets{biggest});
    ASSERT_TRUE(max);
    // The largest packet adds only the header (type and key) and one length prefix. Decoding the
    // result then shows that both sides accept the same maximum.
    EXPECT_EQ(max->size(), kRelayPacketsHeaderLen + kRelayPacketPrefixLen + kMaxRelayPacketLen);
    EXPECT_TRUE(decode_relay_frame(*max));
}

}  // namespace
}  // namespace quorvi::p2p

/*
 * Checks the Hello and HelloAck messages as the other side sees them, and the test for a web peer.
 * Each built envelope is encoded to a control frame and decoded again before it is compared, so a
 * field lost on the wire fails as surely as one set wrongly. Whole messages are compared, which
 * also catches a field that should have stayed empty.
 */
#include "core/handshake/HandshakeMessages.hpp"

#include "core/protocol/ControlFrame.hpp"
#include "tests/unit/transport/LanTestPeers.hpp"

#include <gtest/gtest.h>

namespace quorvi::handshake {
namespace {

// The envelope as the peer decodes it from the wire.
protocol::ControlEnvelope round_trip(const protocol::ControlEnvelope& envelope) {
    auto frame = protocol::encode_control(envelope);
    // Throws because gtest's ASSERT macros return without a value and so can't be used in a
    // function that returns one. The exception fails the calling test.
    if (!frame) throw std::runtime_error(frame.error().to_string());
    auto decoded = protocol::decode_control_frame(*frame);
    if (!decoded) throw std::runtime_error(decoded.error().to_string());
    return *decoded;
}

TEST(HandshakeMessagesTest, HelloCarriesTheClientsClaimPinAndProof) {
    auto identity = transport::testing::make_identity();
    identity.device_name = "Studio Mac";
    // Both values are tried so that a flag stuck at its default would show.
    for (const bool diagnostic : {false, true}) {
        const auto envelope = round_trip(make_hello(identity, "", "proof-text", {.diagnostic_only = diagnostic, .expected_host_key = {}}));
        EXPECT_EQ(envelope.seq, 1u);
        ASSERT_TRUE(std::holds_alternative<protocol::Hello>(envelope.payload));
        EXPECT_EQ(std::get<protocol::Hello>(envelope.payload),
                  (protocol::Hello{.protocol_version = 1,
                                   .device_id = identity.device_id,
                                   .device_name = "Studio Mac",
                                   .os = "macos",
                                   .pairing_pin = "",
                                   .public_key = "proof-text",
                                   .diagnostic_only = diagnostic}));
    }
    // The PIN goes as typed, spaces and case included.
    const auto typed = round_trip(make_hello(identity, " k7px3mq9 ", "p", {}));
    // Nothing is trimmed or folded on the client, which matters because the host compares
    // passwords byte for byte.
    EXPECT_EQ(std::get<protocol::Hello>(typed.payload).pairing_pin, " k7px3mq9 ");
}

TEST(HandshakeMessagesTest, HelloAcksOfAnAdmissionAndOfEachRefusal) {
    auto identity = transport::testing::make_identity();
    const auto accepting = round_trip(make_accepting_hello_ack(identity, "host-proof"));
    EXPECT_EQ(accepting, (protocol::ControlEnvelope{1, protocol::HelloAck{.accepted = true,
                                                                          .reason = "",
                                                                          .device_id = identity.device_id,
                                                                          .device_name = identity.device_name,
                                                                          .os = "macos",
                                                                          .public_key = "host-proof"}}));

    struct Case {
        Refusal refusal;
        std::string_view text;
        std::uint64_t code;
        std::string_view reason;
    };
    // The expected texts, codes and reasons are written out here and not taken from the constants,
    // so that a change to what the peer receives fails the test.
    const Case cases[] = {
        {kWrongPasswordRefusal, "设备代码不存在或访问密码错误", 1, "auth rejected"},
        {kRateLimitedRefusal, "尝试次数过多，请稍后再试", 2, "rate limited"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.refusal.text, c.text);
        EXPECT_EQ(c.refusal.close_code, c.code);
        EXPECT_EQ(c.refusal.close_reason, c.reason);
        // Nothing but the refusal: no device id, name, OS or proof of the host.
        protocol::HelloAck refusing;
        // All other fields keep their defaults, so an accepting builder's host details showing up
        // in a refusal would break the equality.
        refusing.reason = std::string(c.text);
        EXPECT_EQ(round_trip(make_refusing_hello_ack(c.refusal)), (protocol::ControlEnvelope{1, refusing}));
    }
}

TEST(HandshakeMessagesTest, PeerIsWebOnlyForWebInAnyAsciiCase) {
    for (const std::string_view os : {"web", "WEB", "Web", "wEb"}) EXPECT_TRUE(peer_is_web(os)) << os;
    // Near misses: shorter, longer, padded with a space, or starting with "web". The full-width
    // letters are multi-byte UTF-8 characters, which ASCII case folding leaves alone.
    for (const std::string_view os : {"macos", "", "we", "webb", " web", "web ", "webos", "ＷＥＢ", "w\0b"}) {
        EXPECT_FALSE(peer_is_web(os)) << os;
    }
}

}  // namespace
}  // namespace quorvi::handshake

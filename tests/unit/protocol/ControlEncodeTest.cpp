// Encoding of control envelopes: golden frames, defaults left out, exact lengths, the size limit.
#include "ProtocolTestUtil.hpp"

#include "core/protocol/MessageCodec.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "tests/support/ParamName.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quorvi::protocol {
namespace {

using test::bytes_of;
using test::envelope;
using test::hex;

// Encodes an envelope and checks on the way that encoded_len agrees with what was written; the
// extra 4 is the length prefix, which encoded_len does not count. A failed encode gives an empty
// vector, which cannot match an expected frame, since even the shortest has its prefix.
std::vector<std::uint8_t> frame_of(const ControlEnvelope& env) {
    auto frame = encode_control(env);
    EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error().to_string());
    if (!frame) return {};
    EXPECT_EQ(frame->size(), encoded_len(env) + 4) << "encoded length disagrees with the frame";
    return bytes_of(*frame);
}

// An envelope and its exact frame. Each row is used in both directions, so the envelope must also
// be what the bytes decode to.
struct GoldenCase {
    const char* name;
    ControlEnvelope envelope;
    const char* frame;  // hex, prefix included
};

// Prints the name alone, so a failure does not dump the bytes of the envelope.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenFrames : public ::testing::TestWithParam<GoldenCase> {};

// Encoding is compared with fixed bytes and not just decoded again, because an error made alike in
// both directions would survive a round trip.
TEST_P(GoldenFrames, EncodeToExactBytesAndDecodeBack) {
    const auto& c = GetParam();
    EXPECT_EQ(frame_of(c.envelope), hex(c.frame));
    const auto frame = hex(c.frame);
    // The payload decoder takes the envelope body only, so the four prefix bytes are cut off
    // first.
    auto decoded = decode_control_payload(std::span(frame).subspan(4));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, c.envelope);
}

// Values picked for their encoding: pid 300 needs two varint bytes (ac 02, 44 + 2 * 128),
// zoom_steps -2 takes ten, and the second window is all defaults, so it must appear as an empty
// element 4200 and not vanish from the list.
AppInfo sample_app() {
    AppInfo app;
    app.bundle_id = "com.a";
    app.pid = 300;
    app.windows = {AppWindowBrief{7, "t", true, false, ""}, AppWindowBrief{}};
    app.zoom_steps = -2;
    app.is_zoomable = true;
    return app;
}

// A negative int32 next to a bool: key 40 plus ten bytes plus 7801 makes the 13 (0d) of the body
// length.
MobileViewportRequest sample_viewport() {
    MobileViewportRequest v;
    v.font_zoom_delta = -1;
    v.force_restore_all = true;
    return v;
}

// Defaults are dropped inside a message, but the chosen member is still written with length 0,
// because its key alone tells the receiver which request it is. The frame prefix is big-endian
// while floats are little-endian: 1.5 is 3fc00000 and goes out as 0000c03f. For NestedLists the
// lengths add up from the inside: the app takes 34 bytes (22), the list 36 (24), and with both
// outer headers the frame holds 40 (28).
INSTANTIATE_TEST_SUITE_P(
    Envelope, GoldenFrames,
    ::testing::Values(
        GoldenCase{"PingWithSeq", envelope(1, Ping{5}), "00000007 0801 e203 02 0805"},
        GoldenCase{"Empty", envelope(0, {}), "00000000"},
        GoldenCase{"MaxSeq", envelope(std::numeric_limits<std::uint64_t>::max(), {}),
                   "0000000b 08 ffffffffffffffffff01"},
        GoldenCase{"DefaultMemberStillWritten", envelope(0, RequestKeyframe{0}), "00000003 ba01 00"},
        GoldenCase{"ScreenOnIsEmptyBody", envelope(0, HostScreenPowerRequest{false}),
                   "00000003 9a04 00"},
        GoldenCase{"MaxPingTimestamp", envelope(0, Ping{std::numeric_limits<std::uint64_t>::max()}),
                   "0000000e e203 0b 08ffffffffffffffffff01"},
        GoldenCase{"FloatsLittleEndian", envelope(0, ResizeWindowRequest{3, 1.5f, -2.0f}),
                   "0000000f aa01 0c 0803 150000c03f 1d000000c0"},
        GoldenCase{"NegativeInt32TakesTenBytes", envelope(0, sample_viewport()),
                   "00000010 8a04 0d 40ffffffffffffffffff01 7801"},
        GoldenCase{"NestedLists", envelope(2, ListAppsResponse{{sample_app()}}),
                   "00000028 0802 6a24 0a22"
                   "0a05636f6d2e61 18ac02 4207 0807 120174 1801 4200 58feffffffffffffffff01 6001"},
        GoldenCase{"BoolAndStrings",
                   envelope(1, Hello{1, "id", "", "macos", "123456", "", true}),
                   "0000001b 0801 5217 0801 12026964 22056d61636f73 2a06313233343536 3801"},
        GoldenCase{"EnumAndBytes",
                   envelope(0, ClipboardSync{"h", ClipboardKind::Image, "", "", "image/png", {1, 2}}),
                   "00000017 c202 14 0a0168 1001 2a09696d6167652f706e67 32020102"}),
    quorvi::test::CaseName{});

// The key bytes of every payload member, as the wire format fixes them.
TEST(PayloadMembers, KeyBytesOfEveryMember) {
    // Fields up to 15 fit in one key byte, 7a being 15 * 8 + 2 = 122. From field 16 on the key
    // takes two, as in 8201: 2 + 128 = 130 = 16 * 8 + 2.
    const std::vector<std::pair<Payload, const char*>> members = {
        {Hello{}, "52"},
        {HelloAck{}, "5a"},
        {ListAppsRequest{}, "62"},
        {ListAppsResponse{}, "6a"},
        {StartSessionRequest{}, "72"},
        {StartSessionResponse{}, "7a"},
        {StopSessionRequest{}, "8201"},
        {WindowTopologyUpdate{}, "a201"},
        {ResizeWindowRequest{}, "aa01"},
        {FocusWindowRequest{}, "b201"},
        {RequestKeyframe{}, "ba01"},
        {AudioControlRequest{}, "c201"},
        {StreamQualityRequest{}, "ca01"},
        {MouseEvent{}, "f201"},
        {ScrollEvent{}, "fa01"},
        {KeyEvent{}, "8202"},
        {TextCommitEvent{}, "8a02"},
        {ClipboardSync{}, "c202"},
        {FileDropAction{}, "ca02"},
        {NotificationEvent{}, "9203"},
        {BadgeUpdate{}, "9a03"},
        {CursorUpdate{}, "a203"},
        {Ping{}, "e203"},
        {Pong{}, "ea03"},
        {WebRtcSignal{}, "f203"},
        {DiagProbeRequest{}, "fa03"},
        {DiagProbeResponse{}, "8204"},
        {MobileViewportRequest{}, "8a04"},
        {AppActionRequest{}, "9204"},
        {HostScreenPowerRequest{}, "9a04"},
        {HostScreenPowerState{}, "a204"},
    };
    // Ties the table to the member count, so a member added to the protocol without a row here
    // fails the test.
    ASSERT_EQ(members.size(), kPayloadMemberCount);
    for (const auto& [payload, key] : members) {
        auto expected = hex(key);
        expected.push_back(0);  // empty body
        auto frame = frame_of(envelope(0, payload));
        // Guards the iterator arithmetic below, as frame_of returns an empty vector when encoding
        // fails.
        ASSERT_GE(frame.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 4, frame.end()), expected)
            << payload_member(payload)->name;
    }
}

// Leaving a field out must not lose information: whatever is skipped has to equal the value the
// decoder starts from.
TEST(EncodeDefaults, DefaultFieldsAreLeftOut) {
    // Negative zero counts as zero; a NaN is written.
    EXPECT_EQ(frame_of(envelope(0, ResizeWindowRequest{0, -0.0f, 0.0f})), hex("00000003 aa01 00"));
    // A NaN is unequal to itself, so comparing decoded envelopes could not confirm it. The bytes
    // are compared instead: 7fc00000, lowest byte first.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(frame_of(envelope(0, ResizeWindowRequest{0, nan, 0.0f})),
              hex("00000008 aa01 05 150000c07f"));
    // A WebRTC candidate with an empty mid and line index 0 writes only its kind and text.
    EXPECT_EQ(frame_of(envelope(0, WebRtcSignal{WebRtcSignalKind::IceCandidate, "c", "", 0})),
              hex("00000008 f203 05 0802 120163"));
}

TEST(EncodeLimit, FramesUpTo16MiBAndRefusesOneByteMore) {
    // Key (2) + length varint (4) + body; body = key (1) + length varint (4) + payload.
    constexpr std::size_t kPayloadAtLimit = 16'777'205;
    // The two keys and two lengths take 2 + 4 + 1 + 4 = 11 bytes, and 16777216 - 11 = 16777205.
    // Both lengths need four varint bytes, as they lie between 2^21 and 2^28.
    DiagProbeResponse response;
    response.downlink_payload.assign(kPayloadAtLimit, 0xAB);
    // Copies the response, which is made one byte longer further down.
    const ControlEnvelope at_limit{0, response};
    // Confirms the arithmetic first; if the layout changes, the test stops here and does not probe
    // the wrong boundary.
    ASSERT_EQ(encoded_len(at_limit), kMaxControlFrameLen);
    auto frame = encode_control(at_limit);
    ASSERT_TRUE(frame.has_value());
    // The limit applies to the envelope without its prefix, so the largest frame is four bytes
    // longer than the limit.
    EXPECT_EQ(frame->size(), std::size_t{kMaxControlFrameLen} + 4);
    EXPECT_EQ(std::vector<std::uint8_t>(frame->begin(), frame->begin() + 4), hex("01000000"));

    // One more byte leaves both length varints at four bytes, so the total grows by exactly one,
    // to 16777217.
    response.downlink_payload.push_back(0xAB);
    auto too_large = encode_control(ControlEnvelope{0, std::move(response)});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(), QuorviError::protocol("control frame too large: 16777217"));
    EXPECT_EQ(too_large.error().to_string(), "protocol error: control frame too large: 16777217");
}

// A large body well below the limit: 524288 bytes must come back unchanged from encoding and
// decoding, along with the probe id and the sequence number.
TEST(EncodeLimit, HalfMegabyteProbeAnswerFitsOneFrame) {
    DiagProbeResponse response;
    response.probe_id = 3;
    response.downlink_payload.assign(524'288, 0x5A);
    const ControlEnvelope env{3, response};
    auto frame = encode_control(env);
    ASSERT_TRUE(frame.has_value());
    auto decoded = decode_control_payload(frame->span().subspan(4));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, env);
}

}  // namespace
}  // namespace quorvi::protocol

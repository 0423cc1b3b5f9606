// Malformed control input: every failure with its exact text and field path.
#include "ProtocolTestUtil.hpp"

#include "core/protocol/ControlFrame.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "tests/support/ParamName.hpp"

#include <gtest/gtest.h>

namespace quorvi::protocol {
namespace {

using test::hex;

// One malformed body and the error text it must produce. The hex strings may contain spaces, which
// only group the bytes for the reader.
struct ErrorCase {
    const char* name;
    const char* body;      // envelope body, hex
    // The pairs run from the innermost field outwards. In BadUtf8DeepInside the broken title comes
    // first, then the window list, then the app list, and ControlEnvelope.payload last.
    const char* expected;  // path pairs and description, after the fixed opening
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ErrorCase. Without it a failing case would be printed as the raw bytes of three pointers.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DecodeErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row of the table below. The success check is an ASSERT because error() may
// only be read when no value is present.
TEST_P(DecodeErrors, FailWithExactTextAndPath) {
    const auto bytes = hex(GetParam().body);
    auto decoded = decode_control_payload(bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind(), QuorviError::Kind::ProtobufDecode);
    // The whole string is compared, so a changed word, a missing path pair or a different pair
    // order fails the case. The opening is the same in all rows and therefore kept out of the
    // table.
    EXPECT_EQ(decoded.error().to_string(),
              std::string("protobuf decode error: failed to decode Protobuf message: ") +
                  GetParam().expected);
}

// A key is field number * 8 + wire type, so 0f is field 1 with type 7. KeyAbove32Bits encodes 16
// << 28 = 4294967296, one past the 32-bit range. The tenth byte of a varint has room for bit 63
// alone, so 02 there is refused. A length that runs past the input is a buffer underflow, while a
// field that leaves its message but still finds bytes is "delimited length exceeded": in 5202
// 12026162 the message covers only 1202, and the string's two bytes lie behind it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DecodeErrors,
    ::testing::Values(
        // Keys.
        ErrorCase{"TagZero", "0001", "invalid tag value: 0"},
        ErrorCase{"TagZeroLengthDelimited", "0200", "invalid tag value: 0"},
        ErrorCase{"TagZeroInsideMember", "e203020001", "ControlEnvelope.payload: invalid tag value: 0"},
        ErrorCase{"WireTypeSix", "0e", "invalid wire type value: 6"},
        ErrorCase{"WireTypeSeven", "0f", "invalid wire type value: 7"},
        ErrorCase{"KeyAbove32Bits", "8080808010", "invalid key value: 4294967296"},
        ErrorCase{"TruncatedKey", "80", "invalid varint"},
        // The sequence number.
        ErrorCase{"SeqLengthDelimited", "0a00",
                  "ControlEnvelope.seq: invalid wire type: LengthDelimited (expected Varint)"},
        ErrorCase{"SeqEndGroup", "0c", "ControlEnvelope.seq: invalid wire type: EndGroup (expected Varint)"},
        ErrorCase{"SeqMissing", "08", "ControlEnvelope.seq: invalid varint"},
        ErrorCase{"SeqTruncated", "08ff", "ControlEnvelope.seq: invalid varint"},
        ErrorCase{"SeqTenthByteTwo", "08ffffffffffffffffff02", "ControlEnvelope.seq: invalid varint"},
        ErrorCase{"SeqElevenBytes", "08ffffffffffffffffff8001", "ControlEnvelope.seq: invalid varint"},
        // Payload members.
        ErrorCase{"MemberAsVarint", "e00305",
                  "ControlEnvelope.payload: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"MemberAsGroup", "e303e403",
                  "ControlEnvelope.payload: invalid wire type: StartGroup (expected LengthDelimited)"},
        ErrorCase{"MemberLengthBeyondInput", "e203050801", "ControlEnvelope.payload: buffer underflow"},
        ErrorCase{"MemberLengthHuge", "e203ffffffffffffffffff01", "ControlEnvelope.payload: buffer underflow"},
        ErrorCase{"InputEndsInsideMember", "e2030208", "ControlEnvelope.payload: buffer underflow"},
        ErrorCase{"FieldRunsPastMessage", "e203010805", "ControlEnvelope.payload: delimited length exceeded"},
        ErrorCase{"StringRunsPastMessage", "520212026162",
                  "ControlEnvelope.payload: delimited length exceeded"},
        ErrorCase{"FailureAfterPayload", "e2030208050f", "invalid wire type value: 7"},
        // Fields of catalogue messages.
        ErrorCase{"StringAsVarint", "52021801",
                  "Hello.device_name: ControlEnvelope.payload: invalid wire type: Varint (expected LengthDelimited)"},
        ErrorCase{"StringLengthBeyondInput", "520612ffffffff0f",
                  "Hello.device_id: ControlEnvelope.payload: buffer underflow"},
        ErrorCase{"VarintCutOff", "f20101 28", "MouseEvent.button: ControlEnvelope.payload: invalid varint"},
        ErrorCase{"FloatTruncated", "aa0103 150000",
                  "ResizeWindowRequest.width: ControlEnvelope.payload: buffer underflow"},
        ErrorCase{"FloatAsFixed64", "aa0109 110102030405060708",
                  "ResizeWindowRequest.width: ControlEnvelope.payload: invalid wire type: SixtyFourBit (expected ThirtyTwoBit)"},
        ErrorCase{"FloatAsVarint", "a20104 0a02 2001",
                  "WindowInfo.rel_x: WindowTopologyUpdate.windows: ControlEnvelope.payload: invalid wire type: Varint (expected ThirtyTwoBit)"},
        ErrorCase{"ListElementAsVarint", "6a020801",
                  "ListAppsResponse.apps: ControlEnvelope.payload: invalid wire type: Varint (expected LengthDelimited)"},
        // UTF-8.
        ErrorCase{"BadUtf8DeepInside", "6a08 0a06 4204 1202c328",
                  "AppWindowBrief.title: AppInfo.windows: ListAppsResponse.apps: ControlEnvelope.payload: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"BadUtf8ClipboardText", "c20204 1a02c328",
                  "ClipboardSync.text: ControlEnvelope.payload: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"Utf8Surrogate", "c20205 1a03eda080",
                  "ClipboardSync.text: ControlEnvelope.payload: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"Utf8Overlong", "c20204 1a02c0af",
                  "ClipboardSync.text: ControlEnvelope.payload: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"Utf8AboveMax", "c20206 1a04f4908080",
                  "ClipboardSync.text: ControlEnvelope.payload: invalid string value: data is not UTF-8 encoded"},
        ErrorCase{"Utf8CutOff", "c20204 1a02e282",
                  "ClipboardSync.text: ControlEnvelope.payload: invalid string value: data is not UTF-8 encoded"},
        // Unknown fields.
        ErrorCase{"LoneEndGroup", "14", "unexpected end group tag"},
        ErrorCase{"LoneEndGroupInMember", "e2030114", "ControlEnvelope.payload: unexpected end group tag"},
        ErrorCase{"EndGroupOfAnotherField", "131c", "unexpected end group tag"},
        ErrorCase{"UnterminatedGroup", "13", "invalid varint"},
        ErrorCase{"UnknownLengthBeyondInput", "120501", "buffer underflow"},
        ErrorCase{"UnknownFixed64Truncated", "110102", "buffer underflow"},
        ErrorCase{"UnknownFixed32Truncated", "1501", "buffer underflow"},
        ErrorCase{"UnknownVarintTruncated", "1080", "invalid varint"}),
    quorvi::test::CaseName{});

// `depth` nested groups of unknown field 2, empty inside.
std::vector<std::uint8_t> nested_groups(std::size_t depth) {
    // 0x13 is field 2 with wire type 3, which opens a group, and 0x14 is field 2 with wire type 4,
    // which closes it. All openings come first, so a depth of 2 gives 13 13 14 14.
    std::vector<std::uint8_t> out(depth, 0x13);
    out.insert(out.end(), depth, 0x14);
    return out;
}

// Wraps a body as the Ping member of an envelope: the key e203 (482 = 60 * 8 + 2, field 60,
// length-delimited), the length, then the bytes unchanged.
std::vector<std::uint8_t> in_ping(std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> out = hex("e203");
    // Seven bits go out per round, lowest first, with the top bit set while more follow. The 200
    // bytes of nested_groups(100) become c8 01. The test for the end sits after the push, so an
    // empty body still gets its single 00.
    for (std::size_t n = body.size(); ; n >>= 7) {  // the length as a varint
        out.push_back(static_cast<std::uint8_t>(n < 0x80 ? n : (n & 0x7f) | 0x80));
        if (n < 0x80) break;
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Each open group uses up one level even though its field is unknown and its content is dropped.
// Depth 100 is the last that passes, and both sides of the boundary are checked.
TEST(NestingBudget, EnvelopeFieldsHaveOneHundredLevels) {
    EXPECT_TRUE(decode_control_payload(nested_groups(100)).has_value());
    auto too_deep = decode_control_payload(nested_groups(101));
    ASSERT_FALSE(too_deep.has_value());
    // detail() holds the text without the "protobuf decode error: " opening that to_string() puts
    // in front.
    EXPECT_EQ(too_deep.error().detail(), "failed to decode Protobuf message: recursion limit reached");
}

// Entering the payload message costs one level itself, so 99 groups fit inside it where the
// envelope takes 100. The failure also gains the path of the member it happened in.
TEST(NestingBudget, MessageFieldsHaveOneLevelLess) {
    EXPECT_TRUE(decode_control_payload(in_ping(nested_groups(99))).has_value());
    auto too_deep = decode_control_payload(in_ping(nested_groups(100)));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().detail(),
              "failed to decode Protobuf message: ControlEnvelope.payload: recursion limit reached");
}

// The prefix is big-endian: 01000000 is 16777216, exactly 16 MiB, and the limit itself still
// passes. Zero is a valid length too, since an envelope of defaults encodes to nothing.
TEST(ControlFrameLimit, PrefixUpTo16MiBIsAccepted) {
    // A span of fixed extent needs exactly four bytes in its source. The temporary from hex()
    // lives until the end of the full expression, which covers the call.
    auto at_limit = read_control_frame_len(std::span<const std::uint8_t, 4>(hex("01000000")));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(*at_limit, kMaxControlFrameLen);
    auto zero = read_control_frame_len(std::span<const std::uint8_t, 4>(hex("00000000")));
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, 0u);
}

// One byte over the limit and the largest prefix. The second must be reported as 4294967295, so
// the length has to stay unsigned all the way into the message.
TEST(ControlFrameLimit, PrefixAbove16MiBIsRefused) {
    for (const auto& [prefix, text] : std::vector<std::pair<const char*, const char*>>{
             {"01000001", "protocol error: incoming control frame exceeds limit: 16777217"},
             {"ffffffff", "protocol error: incoming control frame exceeds limit: 4294967295"}}) {
        auto n = read_control_frame_len(std::span<const std::uint8_t, 4>(hex(prefix)));
        ASSERT_FALSE(n.has_value());
        EXPECT_EQ(n.error().to_string(), text);
    }
}

// Here the prefix and the body are handed over together, and the prefix must match the number of
// bytes behind it. In the first frame 0801, e203 02 and 0805 add up to 7.
TEST(ControlFrameDecode, WholeFrames) {
    auto ping = decode_control_frame(hex("00000007 0801 e203 02 0805"));
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(*ping, (ControlEnvelope{1, Ping{5}}));

    // A bare prefix of zero is a complete frame and yields the default envelope, not a truncation
    // error.
    auto empty = decode_control_frame(hex("00000000"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, ControlEnvelope{});

    // The rows also fix the order of the checks. 01000001 has no body at all, yet it reports the
    // limit and not a length mismatch, so the limit is tested first. The last row has a correct
    // prefix, and its failure comes from the body with the protobuf opening.
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"000000", "protocol error: control frame truncated: 3 bytes, the length prefix alone takes 4"},
        {"00000002 08", "protocol error: control frame length mismatch: prefix says 2 bytes, 1 follow"},
        {"00000001 0801", "protocol error: control frame length mismatch: prefix says 1 bytes, 2 follow"},
        {"01000001", "protocol error: incoming control frame exceeds limit: 16777217"},
        {"00000001 0f", "protobuf decode error: failed to decode Protobuf message: invalid wire type value: 7"},
    };
    // The frame is streamed into the ASSERT because the rows have no names of their own.
    for (const auto& [frame, text] : bad) {
        auto decoded = decode_control_frame(hex(frame));
        ASSERT_FALSE(decoded.has_value()) << frame;
        EXPECT_EQ(decoded.error().to_string(), text);
    }
}

}  // namespace
}  // namespace quorvi::protocol

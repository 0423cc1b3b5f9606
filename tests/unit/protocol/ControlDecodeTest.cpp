// Decoding of control envelopes that succeed: merge semantics, unknown fields, lenient values.
#include "ProtocolTestUtil.hpp"
#include "tests/support/ParamName.hpp"

#include <gtest/gtest.h>

namespace quorvi::protocol {
namespace {

using test::hex;

// Decodes a body that is expected to be valid. GoogleTest's ASSERT macros cannot be used in a
// function that returns a value, so a failure is recorded with EXPECT and a default envelope is
// returned for the caller to go on with.
ControlEnvelope decode_hex(std::string_view body) {
    const auto bytes = hex(body);
    auto decoded = decode_control_payload(bytes);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().to_string());
    return decoded ? *decoded : ControlEnvelope{};
}

// No bytes means every field keeps its default. Index 0 is the first alternative of the payload
// variant, the one held when no member was read.
TEST(DecodeEnvelope, EmptyInputIsSeqZeroWithoutPayload) {
    auto decoded = decode_control_payload({});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->seq, 0u);
    EXPECT_EQ(decoded->payload.index(), 0u);
}

// A scalar that occurs twice is no error; the value read last stands.
TEST(DecodeEnvelope, LaterSeqOverwritesEarlier) {
    EXPECT_EQ(decode_hex("0805 0809").seq, 9u);
}

// Only the member held at the moment can be merged into. Once Pong has replaced Ping, the earlier
// 5 is gone and must not come back with the second Ping.
TEST(DecodeEnvelope, AnotherMemberReplacesThePayload) {
    // Ping 5, then Pong 6.
    EXPECT_EQ(decode_hex("e203020805 ea03020806").payload, Payload{Pong{6}});
    // Ping 5, Pong 6, then an empty Ping: the second Ping starts from defaults.
    EXPECT_EQ(decode_hex("e203020805 ea03020806 e20300").payload, Payload{Ping{0}});
}

TEST(DecodeEnvelope, SameMemberMergesIntoTheExistingMessage) {
    // Hello {protocol_version 7, device_id "a"} then Hello {protocol_version 1}: scalar replaced,
    // string kept.
    const auto env = decode_hex("5205 0807 120161 5202 0801");
    // get_if returns null when the variant holds another member, so the ASSERT has to come before
    // the fields are read.
    const auto* hello = std::get_if<Hello>(&env.payload);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->protocol_version, 1u);
    EXPECT_EQ(hello->device_id, "a");
}

// Merging appends to a repeated field, where a scalar would be overwritten. The equal entries for
// b both stay, as nothing removes duplicates.
TEST(DecodeEnvelope, TwoListResponsesConcatenateTheirApps) {
    // apps [a] then apps [b, b]: one response with three apps in wire order.
    const auto env = decode_hex("6a05 0a03 0a0161  6a0a 0a03 0a0162 0a03 0a0162");
    const auto* list = std::get_if<ListAppsResponse>(&env.payload);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->apps.size(), 3u);
    EXPECT_EQ(list->apps[0].bundle_id, "a");
    EXPECT_EQ(list->apps[1].bundle_id, "b");
    EXPECT_EQ(list->apps[2].bundle_id, "b");
}

// Key bytes such as 8a01 are a varint: 10 + 128 = 138 = 17 * 8 + 2, so field 17 with a length. The
// fields read after an unknown one must still arrive intact, which shows that exactly its bytes
// were skipped.
TEST(DecodeEnvelope, UnknownEnvelopeFieldsAreDropped) {
    // Field 2 as a varint and field 69 length-delimited before the payload.
    EXPECT_EQ(decode_hex("1005 aa0403010203 0801 e203020805"), (ControlEnvelope{1, Ping{5}}));
    // Field 17 (a gap in the member table) is not a member.
    EXPECT_EQ(decode_hex("8a0100 e203020805"), (ControlEnvelope{0, Ping{5}}));
}

// A body that is unusual but accepted, with the payload it must give. The sequence number is not
// compared.
struct LenientCase {
    const char* name;
    const char* body;  // envelope body, hex
    Payload expected;
};

// Keeps failure output to the case name in place of a byte dump of the whole payload.
void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

class LenientDecoding : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientDecoding, DecodesTo) {
    EXPECT_EQ(decode_hex(GetParam().body).payload, GetParam().expected);
}

// This helper and those below set just the fields under test and leave the rest at their defaults.
// Comparing whole messages then also catches a value that landed in the wrong field.
MobileViewportRequest viewport_zoom(std::int32_t delta) {
    MobileViewportRequest v;
    v.font_zoom_delta = delta;
    return v;
}

// The cast from a plain number lets a case ask for a value without an enumerator, such as 9.
AppActionRequest action(std::int32_t kind) {
    AppActionRequest a;
    a.action = static_cast<AppActionKind>(kind);
    return a;
}

Hello hello_version(std::uint32_t version) {
    Hello h;
    h.protocol_version = version;
    return h;
}

MobileViewportRequest restore_all() {
    MobileViewportRequest v;
    v.force_restore_all = true;
    return v;
}

ClipboardSync files_clip(std::string blob_id) {
    ClipboardSync c;
    c.kind = ClipboardKind::Files;
    c.blob_id = std::move(blob_id);
    return c;
}

FileDropAction file_state(std::uint32_t state) {
    FileDropAction f;
    f.state = state;
    return f;
}

MouseEvent mouse_with_type(std::int32_t type) {
    MouseEvent m;
    m.type = static_cast<MouseEventType>(type);
    return m;
}

// 32-bit fields keep the low half of the varint: 8580808010 is 2^32 + 5 and gives 5, and the
// ten-byte form of 2^64 - 1 gives 4294967295 unsigned or -1 signed. An int32 is not zigzag-coded,
// so 7f is 127. In SkipsGroup, 4b opens field 9 and 4c closes it, with a varint and an empty inner
// group 5b5c between them; window_id is read only if the skip ends at the right 4c.
INSTANTIATE_TEST_SUITE_P(
    Fields, LenientDecoding,
    ::testing::Values(
        LenientCase{"EmptyBodyIsDefaults", "6a00", ListAppsResponse{}},
        LenientCase{"LastScalarWins", "5204 0807 0801", hello_version(1)},
        LenientCase{"Uint32KeepsLow32BitsOfMaxVarint", "82010b 08ffffffffffffffffff01",
                    StopSessionRequest{4294967295u}},
        LenientCase{"Uint32WrapsOutOfRange", "82010608 8580808010", StopSessionRequest{5}},
        LenientCase{"BoolTwoIsTrue", "62020802", ListAppsRequest{true}},
        LenientCase{"RepeatedBoolLastWins", "82020418011800", KeyEvent{}},
        LenientCase{"UnknownEnumKept", "92040208 09", action(9)},
        LenientCase{"UnknownMouseTypeKept", "f2010220 07", mouse_with_type(7)},
        LenientCase{"NegativeInt32", "8a040b 40ffffffffffffffffff01", viewport_zoom(-1)},
        LenientCase{"Int32FromShortVarint", "8a040240 7f", viewport_zoom(127)},
        // Unknown field 9 with each wire type, then window_id 3, in a RequestKeyframe.
        LenientCase{"SkipsVarint", "ba0104 4801 0803", RequestKeyframe{3}},
        LenientCase{"SkipsFixed64", "ba010b 490102030405060708 0803", RequestKeyframe{3}},
        LenientCase{"SkipsLengthDelimited", "ba0105 4a0100 0803", RequestKeyframe{3}},
        LenientCase{"SkipsFixed32", "ba0107 4d01020304 0803", RequestKeyframe{3}},
        LenientCase{"SkipsGroup", "ba0108 4b 1001 5b5c 4c 0803", RequestKeyframe{3}},
        LenientCase{"SkipsFieldAboveFifteen", "8a0405 800101 7801",
                    restore_all()},
        LenientCase{"ForeignBlobIdKept", "c2020510022201 78",
                    files_clip("x")},
        LenientCase{"BothHevcFlagsKept", "ca0104 2801 3001",
                    StreamQualityRequest{.prefer_hevc = true, .hevc_unsupported = true}},
        LenientCase{"FileStateKept", "ca020240 05", file_state(5)}),
    quorvi::test::CaseName{});

}  // namespace
}  // namespace quorvi::protocol

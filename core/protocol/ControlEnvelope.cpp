/*
 * Encodes and decodes control envelopes in protobuf wire format, driven by compile-time tables
 * that tie each payload field number to a Payload alternative and its message descriptor. Encoding
 * measures the envelope first, then writes the length prefix and fields into a buffer of exactly
 * that size, so envelope_len and encode_control must agree on which fields are present. Decoding
 * loops over the fields in whatever order they come, looks up the member by number and merges its
 * body into the payload in place.
 */
#include "core/protocol/ControlEnvelope.hpp"

#include "core/protocol/MessageCodec.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

#include <utility>

namespace quorvi::protocol {
namespace {

// Field number and member name of each Payload alternative, in alternative order.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, kPayloadMemberCount> kMemberNames{{
    {10, "Hello"},           {11, "HelloAck"},
    {12, "ListAppsReq"},     {13, "ListAppsResp"},
    {14, "StartSession"},    {15, "StartSessionResp"},
    {16, "StopSession"},     {20, "WindowTopology"},
    {21, "ResizeWindow"},    {22, "FocusWindow"},
    {23, "RequestKeyframe"}, {24, "AudioControl"},
    {25, "StreamQuality"},   {30, "MouseEvent"},
    {31, "ScrollEvent"},     {32, "KeyEvent"},
    {33, "TextCommit"},      {40, "ClipboardSync"},
    {41, "FileDrop"},        {50, "Notification"},
    {51, "BadgeUpdate"},     {52, "CursorUpdate"},
    {60, "Ping"},            {61, "Pong"},
    {62, "WebrtcSignal"},    {63, "DiagProbeReq"},
    {64, "DiagProbeResp"},   {65, "MobileViewport"},
    {66, "AppAction"},       {67, "HostScreenPowerReq"},
    {68, "HostScreenPowerState"},
}};

constexpr std::uint32_t kSeqField = 1;
constexpr std::uint32_t kLastPayloadField = 68;

template <std::size_t... I>
constexpr std::array<PayloadMember, kPayloadMemberCount> make_members(std::index_sequence<I...>) {
    return {PayloadMember{kMemberNames[I].first, kMemberNames[I].second,
                          &Schema<std::variant_alternative_t<I + 1, Payload>>::descriptor}...};
}

using Emplacer = void* (*)(Payload&);
template <std::size_t... I>
constexpr std::array<Emplacer, kPayloadMemberCount> make_emplacers(std::index_sequence<I...>) {
    // Each entry replaces what the payload held with a default message of its type and returns the
    // address, so that decoding can choose the type by an index known only at run time.
    return {+[](Payload& payload) -> void* { return &payload.template emplace<I + 1>(); }...};
}
constexpr auto kEmplacers = make_emplacers(std::make_index_sequence<kPayloadMemberCount>{});

// Field number -> member index + 1 (0 for numbers that are not payload members).
constexpr auto kMemberByNumber = [] {
    std::array<std::uint8_t, kLastPayloadField + 1> table{};
    for (std::size_t i = 0; i < kPayloadMemberCount; ++i) {
        // The stored value is also the index of the Payload alternative: field 20 is row 7, so it
        // is stored as 8, which is WindowTopologyUpdate.
        table[kMemberNames[i].first] = static_cast<std::uint8_t>(i + 1);
    }
    return table;
}();

// Strict ascent rules out duplicate numbers, and ending on 68 keeps them all within
// kMemberByNumber. A row left out would leave a zero at the end and fail the build.
constexpr bool members_in_number_order() {
    for (std::size_t i = 1; i < kPayloadMemberCount; ++i) {
        if (kMemberNames[i - 1].first >= kMemberNames[i].first) return false;
    }
    return kMemberNames.back().first == kLastPayloadField;
}
static_assert(members_in_number_order());

QuorviError to_quorvi(const DecodeError& error) {
    return QuorviError::protobuf_decode(error.message());
}

}  // namespace

const std::array<PayloadMember, kPayloadMemberCount> kPayloadMembers =
    make_members(std::make_index_sequence<kPayloadMemberCount>{});

const PayloadMember* payload_member(const Payload& payload) noexcept {
    return payload.index() == 0 ? nullptr : &kPayloadMembers[payload.index() - 1];
}

const void* payload_message(const Payload& payload) noexcept {
    // The pointer leads into the payload itself, so it holds only until another message is
    // emplaced or the payload is destroyed.
    return std::visit(
        []<class T>(const T& member) -> const void* {
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else return &member;
        },
        payload);
}

namespace {

// Bytes of the payload's message body (without key and length); 0 when the payload is absent.
std::size_t payload_body_len(const Payload& payload) {
    const PayloadMember* member = payload_member(payload);
    return member ? codec::body_len(*member->message, payload_message(payload)) : 0;
}

// The envelope's length: `seq` when not 0, then the member's key, length and `body` bytes.
std::size_t envelope_len(std::uint64_t seq, const PayloadMember* member, std::size_t body) {
    std::size_t total = seq == 0 ? 0 : varint_len(make_key(kSeqField, WireType::Varint)) + varint_len(seq);
    // Tests the member and not the body length, since a message with an empty body is still
    // present. Such a Ping takes 3 bytes: two for its key, 482, and one for the length 0.
    if (member) {
        total += varint_len(make_key(member->number, WireType::LengthDelimited)) + varint_len(body) + body;
    }
    return total;
}

}  // namespace

std::size_t encoded_len(const ControlEnvelope& envelope) {
    return envelope_len(envelope.seq, payload_member(envelope.payload),
                        payload_body_len(envelope.payload));
}

Result<SharedBytes> encode_control(const ControlEnvelope& envelope) {
    const PayloadMember* member = payload_member(envelope.payload);
    const std::size_t body = payload_body_len(envelope.payload);
    const std::size_t n = envelope_len(envelope.seq, member, body);
    // Checked before anything is allocated; it also ensures that n fits the 32-bit prefix.
    if (n > kMaxControlFrameLen) {
        return fail(QuorviError::protocol(fmt::format("control frame too large: {}", n)));
    }
    SharedBytesWriter out(n + 4);
    // The prefix does not count itself: seq 5 without a payload is key 8 and value 5, so n is 2
    // and the buffer takes 6 bytes.
    out.put_u32_be(static_cast<std::uint32_t>(n));
    // A zero is left out, as envelope_len assumes, and decoding gets it back from the field's
    // default.
    if (envelope.seq != 0) {
        put_varint(out, make_key(kSeqField, WireType::Varint));
        put_varint(out, envelope.seq);
    }
    if (member) {
        put_varint(out, make_key(member->number, WireType::LengthDelimited));
        put_varint(out, body);
        codec::write_body(*member->message, payload_message(envelope.payload), out);
    }
    return std::move(out).freeze();
}

Result<ControlEnvelope> decode_control_payload(std::span<const std::uint8_t> body) {
    ControlEnvelope envelope;
    WireReader reader(body);
    AllocationBudget allocation(body.size());
    // An empty body skips the loop and yields seq 0 without a payload.
    while (reader.remaining() > 0) {
        auto key = reader.read_key();
        if (!key) return fail(to_quorvi(key.error()));
        if (key->number == kSeqField) {
            // A seq of another wire type fails the envelope instead of being skipped like an
            // unknown field. If seq is repeated, the last value wins.
            auto seq = key->wire_type == WireType::Varint
                           ? reader.read_varint()
                           : DecodeResult<std::uint64_t>(std::unexpect,
                                 expect_wire_type(key->wire_type, WireType::Varint).error());
            if (!seq) {
                seq.error().path.emplace_back("ControlEnvelope", "seq");
                return fail(to_quorvi(seq.error()));
            }
            envelope.seq = *seq;
            continue;
        }
        // The number comes from the input, so it is bounded before it indexes the table. Both 17,
        // a gap between members, and 69, past the end, give 0 and are skipped.
        const std::size_t index = key->number <= kLastPayloadField ? kMemberByNumber[key->number] : 0;
        if (index == 0) {
            if (auto skipped = skip_field(key->wire_type, key->number, reader, kDecodeBudget);
                !skipped) {
                return fail(to_quorvi(skipped.error()));
            }
            continue;
        }
        // The same member again merges into it; another member starts afresh and replaces it.
        void* message = envelope.payload.index() == index
                            ? const_cast<void*>(payload_message(envelope.payload))
                            : kEmplacers[index - 1](envelope.payload);
        // The merge writes straight into envelope.payload through this pointer; on failure the
        // envelope is dropped along with whatever was already stored in it.
        if (auto merged = codec::merge(*kPayloadMembers[index - 1].message, message,
                                       key->wire_type, reader, kDecodeBudget, allocation);
            !merged) {
            merged.error().path.emplace_back("ControlEnvelope", "payload");
            return fail(to_quorvi(merged.error()));
        }
    }
    return envelope;
}

}  // namespace quorvi::protocol

/*
 * Reads and writes the basic pieces of the Protobuf wire format: varints, field keys, counted
 * bytes and little-endian 32-bit values. A reader moves one position forward through its input, so
 * a key must be read first and its value then read or skipped before the next key. Failures come
 * back as values and are passed up unchanged by the functions here.
 */
#include "core/protocol/WireFormat.hpp"

#include <fmt/format.h>

#include <array>

namespace quorvi::protocol {

std::string_view wire_type_name(WireType type) noexcept {
    switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
    }
    return "?";
}

std::string DecodeError::message() const {
    std::string text = "failed to decode Protobuf message: ";
    // The path is printed in stored order, each step as "message.field: ", with the description
    // last.
    for (const auto& [message_name, field_name] : path) {
        fmt::format_to(std::back_inserter(text), "{}.{}: ", message_name, field_name);
    }
    text += description;
    return text;
}

// Each byte carries seven bits, lowest group first, and a set top bit means more follow: 0xAC 0x02
// gives 44 + (2 << 7) = 300. Bytes read before a failure stay consumed.
DecodeResult<std::uint64_t> WireReader::read_varint() noexcept {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (pos_ == input_.size()) break;
        const std::uint8_t byte = input_[pos_++];
        // Nine bytes fill 63 bits, so the tenth has room for one more. A larger value would
        // overflow 64 bits or announce an eleventh byte.
        if (i == 9 && byte > 1) break;
        value |= std::uint64_t{byte & 0x7fu} << (7 * i);
        if (byte < 0x80) return value;
    }
    return decode_error("invalid varint");
}

DecodeResult<FieldKey> WireReader::read_key() {
    auto key = read_varint();
    if (!key) return std::unexpected(std::move(key.error()));
    if (*key > 0xffffffffu) return decode_error(fmt::format("invalid key value: {}", *key));
    // The low three bits are the wire type and the rest is the field number: key 26 (0x1A) is type
    // 2, field 3. Types above 5 are refused before the cast to WireType below.
    const auto wire_type = static_cast<std::uint8_t>(*key & 7);
    if (wire_type > 5) return decode_error(fmt::format("invalid wire type value: {}", wire_type));
    const auto number = static_cast<std::uint32_t>(*key >> 3);
    if (number == 0) return decode_error("invalid tag value: 0");
    return FieldKey{number, static_cast<WireType>(wire_type)};
}

DecodeResult<std::span<const std::uint8_t>> WireReader::read_bytes(std::uint64_t count) {
    // Compared before the count is narrowed to size_t, so a huge length cannot wrap to a small
    // one. On failure the position does not move. The span returned points into the input and
    // copies nothing.
    if (count > remaining()) return decode_error("buffer underflow");
    auto bytes = input_.subspan(pos_, static_cast<std::size_t>(count));
    pos_ += bytes.size();
    return bytes;
}

DecodeResult<std::span<const std::uint8_t>> WireReader::read_length_delimited() {
    auto length = read_varint();
    if (!length) return std::unexpected(std::move(length.error()));
    return read_bytes(*length);
}

DecodeResult<> expect_wire_type(WireType found, WireType expected) {
    if (found == expected) return {};
    return decode_error(fmt::format("invalid wire type: {} (expected {})", wire_type_name(found),
                                    wire_type_name(expected)));
}

// Expects the field's key to have been read already and consumes just the value. For a group that
// means everything up to and including its end key.
DecodeResult<> skip_field(WireType wire_type, std::uint32_t number, WireReader& reader,
                          std::uint32_t budget) {
    // Each nested group costs one unit, which bounds the recursion on deeply nested input. With a
    // budget of 1 a plain value or an empty group can be skipped, but not a group that has a field
    // inside.
    if (budget == 0) return decode_error("recursion limit reached");
    switch (wire_type) {
    case WireType::Varint: {
        auto value = reader.read_varint();
        if (!value) return std::unexpected(std::move(value.error()));
        return {};
    }
    case WireType::SixtyFourBit: {
        auto bytes = reader.read_bytes(8);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return {};
    }
    case WireType::ThirtyTwoBit: {
        auto bytes = reader.read_bytes(4);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return {};
    }
    case WireType::LengthDelimited: {
        auto bytes = reader.read_length_delimited();
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return {};
    }
    case WireType::StartGroup:
        for (;;) {
            auto key = reader.read_key();
            if (!key) return std::unexpected(std::move(key.error()));
            // End keys are handled here and never passed to the inner call, so the EndGroup case
            // below is reached only when the caller itself starts with one. The number must match
            // the group being skipped, so groups cannot close crosswise.
            if (key->wire_type == WireType::EndGroup) {
                if (key->number != number) return decode_error("unexpected end group tag");
                return {};
            }
            if (auto inner = skip_field(key->wire_type, key->number, reader, budget - 1); !inner) {
                return inner;
            }
        }
    case WireType::EndGroup: return decode_error("unexpected end group tag");
    }
    return decode_error("unexpected end group tag");
}

void put_varint(SharedBytesWriter& out, std::uint64_t value) noexcept {
    while (value >= 0x80) {
        // The cast keeps the low eight bits and the OR sets the top one as the sign that more
        // follow: 300 goes out as 0xAC 0x02. Zero skips the loop and still takes one byte; the
        // largest values take ten, which the writer's fixed size must allow for.
        out.put_u8(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.put_u8(static_cast<std::uint8_t>(value));
}

void put_fixed32_le(SharedBytesWriter& out, std::uint32_t value) noexcept {
    // Shifts give the same bytes on any host. The writer's own put_u32_be would put them in the
    // opposite order.
    const std::array<std::uint8_t, 4> bytes{
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    out.put_bytes(bytes);
}

}  // namespace quorvi::protocol

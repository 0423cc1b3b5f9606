/*
 * Encodes messages to Protocol Buffers bytes and merges such bytes back, walking a descriptor
 * table instead of having code for each message. On the way out, write_body writes the fields in
 * table order, and each nested message is measured with body_len first because its length goes
 * before its content. On the way in, merge reads a length, then keys, looks each number up in the
 * table and hands known fields to merge_field, which calls merge again for list elements. Length
 * and writing share the rule for which fields are left out, so the two must change together.
 */
#include "core/protocol/MessageCodec.hpp"

#include "core/protocol/Utf8.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace quorvi::protocol::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The cast is unchecked: T must be exactly the member's C++ type. Switching on field.type ensures
// that, since field() derives the type from the member. Int32 and Enum values go through int32_in
// and set_int32 instead.
template <class T> const T& value_of(const FieldDescriptor& field, const void* message) {
    return *static_cast<const T*>(field.in(message));
}
template <class T> T& value_of(const FieldDescriptor& field, void* message) {
    return *static_cast<T*>(field.in(message));
}

WireType wire_type_of(FieldType type) {
    switch (type) {
    case FieldType::Float: return WireType::ThirtyTwoBit;
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::Messages: return WireType::LengthDelimited;
    default: return WireType::Varint;
    }
}

// A negative number becomes a 64-bit value with all upper bits set, so -1 is coded as a ten-byte
// varint, the form Protocol Buffers uses for int32 and enumerations.
std::uint64_t sign_extended(std::int32_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// The varint value of a scalar field stored as one (0 when the field holds its default).
std::uint64_t varint_value(const FieldDescriptor& field, const void* message) {
    switch (field.type) {
    case FieldType::UInt32: return value_of<std::uint32_t>(field, message);
    case FieldType::Int32:
    case FieldType::Enum: return sign_extended(field.int32_in(message));
    case FieldType::UInt64: return value_of<std::uint64_t>(field, message);
    case FieldType::Bool: return value_of<bool>(field, message) ? 1 : 0;
    default: return 0;
    }
}

// Length of the field with its key, or 0 when it is left out. Example: a UInt32 of 300 in field 1
// takes one key byte and two varint bytes, 3 in all.
std::size_t field_len(const FieldDescriptor& field, const void* message) {
    const std::size_t key_len = varint_len(make_key(field.number, wire_type_of(field.type)));
    switch (field.type) {
    case FieldType::Float:
        // Negative zero counts as the default; a NaN is written.
        return value_of<float>(field, message) == 0.0f ? 0 : key_len + 4;
    case FieldType::String: {
        const auto size = value_of<std::string>(field, message).size();
        return size == 0 ? 0 : key_len + varint_len(size) + size;
    }
    case FieldType::Bytes: {
        const auto size = value_of<Bytes>(field, message).size();
        return size == 0 ? 0 : key_len + varint_len(size) + size;
    }
    case FieldType::Messages: {
        const void* list = field.in(message);
        std::size_t total = 0;
        // An element whose own fields are all at their defaults still counts, as a key and a zero
        // length, so the number of elements survives the round trip.
        for (std::size_t i = 0, n = field.list.size(list); i < n; ++i) {
            const std::size_t len = body_len(*field.element, field.list.at(list, i));
            total += key_len + varint_len(len) + len;
        }
        return total;
    }
    default: {
        const std::uint64_t v = varint_value(field, message);
        return v == 0 ? 0 : key_len + varint_len(v);
    }
    }
}

// Must write exactly as many bytes as field_len reports, or the length prefix of an enclosing
// message would no longer match its content.
void write_field(const FieldDescriptor& field, const void* message, SharedBytesWriter& out) {
    if (field.type == FieldType::Messages) {
        const void* list = field.in(message);
        for (std::size_t i = 0, n = field.list.size(list); i < n; ++i) {
            const void* element = field.list.at(list, i);
            put_varint(out, make_key(field.number, WireType::LengthDelimited));
            // Lengths are not cached: an element inside another element is measured once for the
            // outer prefix and again for its own.
            put_varint(out, body_len(*field.element, element));
            write_body(*field.element, element, out);
        }
        return;
    }
    if (field_len(field, message) == 0) return;
    put_varint(out, make_key(field.number, wire_type_of(field.type)));
    switch (field.type) {
    case FieldType::Float:
        put_fixed32_le(out, std::bit_cast<std::uint32_t>(value_of<float>(field, message)));
        break;
    case FieldType::String: {
        const auto& text = value_of<std::string>(field, message);
        put_varint(out, text.size());
        out.put_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        break;
    }
    case FieldType::Bytes: {
        const auto& bytes = value_of<Bytes>(field, message);
        put_varint(out, bytes.size());
        out.put_bytes(bytes);
        break;
    }
    default: put_varint(out, varint_value(field, message)); break;
    }
}

// Moves the whole error, with any path gathered so far, into a result that has no value.
template <class T> DecodeResult<> fail_with(DecodeResult<T>&& result) {
    return std::unexpected(std::move(result.error()));
}

// The budget passed in is already one less than that of the enclosing message. Every type is
// checked against the wire type before the member is changed.
DecodeResult<> merge_field(const FieldDescriptor& field, void* message, WireType wire_type,
                           WireReader& reader, std::uint32_t budget, AllocationBudget& allocation) {
    if (field.type == FieldType::Messages) {
        if (auto ok = expect_wire_type(wire_type, WireType::LengthDelimited); !ok) return ok;
        // The element is charged before the list grows. If the nested merge then fails, the partly
        // filled element stays in the list.
        if (auto ok = allocation.take_element(field.list.element_size); !ok) return ok;
        void* element = field.list.append(field.in(message));
        return merge(*field.element, element, wire_type, reader, budget, allocation);
    }
    if (auto ok = expect_wire_type(wire_type, wire_type_of(field.type)); !ok) return ok;
    switch (field.type) {
    case FieldType::Float: {
        auto bytes = reader.read_bytes(4);
        if (!bytes) return fail_with(std::move(bytes));
        std::uint32_t bits = 0;
        // The bytes arrive in little-endian order, so the loop starts at the last: 00 00 80 3F
        // gives 0x3F800000, which is 1.0.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | (*bytes)[i];
        value_of<float>(field, message) = std::bit_cast<float>(bits);
        return {};
    }
    case FieldType::String: {
        auto bytes = reader.read_length_delimited();
        if (!bytes) return fail_with(std::move(bytes));
        // Checked before the text is charged or stored, so a bad string leaves the member's
        // earlier value in place.
        if (!is_valid_utf8(*bytes)) {
            return decode_error("invalid string value: data is not UTF-8 encoded");
        }
        if (auto ok = allocation.take_bytes(bytes->size()); !ok) return ok;
        value_of<std::string>(field, message).assign(bytes->begin(), bytes->end());
        return {};
    }
    case FieldType::Bytes: {
        auto bytes = reader.read_length_delimited();
        if (!bytes) return fail_with(std::move(bytes));
        if (auto ok = allocation.take_bytes(bytes->size()); !ok) return ok;
        value_of<Bytes>(field, message).assign(bytes->begin(), bytes->end());
        return {};
    }
    default: break;
    }
    auto v = reader.read_varint();
    if (!v) return fail_with(std::move(v));
    switch (field.type) {
    // Only the low 32 bits are kept: a varint of 2^32 + 5 is stored as 5.
    case FieldType::UInt32: value_of<std::uint32_t>(field, message) = static_cast<std::uint32_t>(*v); break;
    case FieldType::Int32:
    case FieldType::Enum:
        // Dropping the upper half undoes sign_extended. Enumeration numbers without a name are
        // stored as they are, not refused.
        field.set_int32(message, static_cast<std::int32_t>(static_cast<std::uint32_t>(*v)));
        break;
    case FieldType::UInt64: value_of<std::uint64_t>(field, message) = *v; break;
    default: value_of<bool>(field, message) = *v != 0; break;
    }
    return {};
}

}  // namespace

std::size_t body_len(const MessageDescriptor& descriptor, const void* message) {
    std::size_t total = 0;
    for (const auto& field : descriptor.fields) total += field_len(field, message);
    return total;
}

void write_body(const MessageDescriptor& descriptor, const void* message, SharedBytesWriter& out) {
    for (const auto& field : descriptor.fields) write_field(field, message, out);
}

// With a budget of 1 the scalar fields still decode, but a list element meets budget 0 and fails.
// Fields merged before an error keep their new values.
DecodeResult<> merge(const MessageDescriptor& descriptor, void* message, WireType wire_type,
                     WireReader& reader, std::uint32_t budget, AllocationBudget& allocation) {
    if (auto ok = expect_wire_type(wire_type, WireType::LengthDelimited); !ok) return ok;
    if (budget == 0) return decode_error("recursion limit reached");
    auto length = reader.read_varint();
    if (!length) return fail_with(std::move(length));
    // Checked before the cast and the sum below, so neither can overflow and the end lies within
    // the input.
    if (*length > reader.remaining()) return decode_error("buffer underflow");
    // Fields are read from the whole input; one that runs past the end of this message is
    // caught after the loop.
    const std::size_t end = reader.position() + static_cast<std::size_t>(*length);
    while (reader.position() < end) {
        auto key = reader.read_key();
        if (!key) return fail_with(std::move(key));
        const FieldDescriptor* field = descriptor.find(key->number);
        if (field == nullptr) {
            // A number outside the table is skipped rather than refused, so a peer may send fields
            // that this table does not have.
            if (auto ok = skip_field(key->wire_type, key->number, reader, budget - 1); !ok) return ok;
            continue;
        }
        if (auto ok = merge_field(*field, message, key->wire_type, reader, budget - 1, allocation);
            !ok) {
            // Each level adds its entry while the error travels outwards, so the path runs from
            // the innermost message to the outermost.
            ok.error().path.emplace_back(descriptor.name, field->name);
            return ok;
        }
    }
    if (reader.position() != end) return decode_error("delimited length exceeded");
    return {};
}

}  // namespace quorvi::protocol::codec

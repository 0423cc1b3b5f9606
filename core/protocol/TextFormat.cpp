/*
 * Turns control messages into one-line text by walking their descriptors, so no message type needs
 * a printer of its own. Text grows in one string handed down the calls: a message writes its name
 * and fields, a field picks its form by type, and a list of messages goes back to the message
 * step, so nesting is handled by recursion. Messages travel as untyped pointers, so the descriptor
 * passed along must be the one for that message's own type.
 */
#include "core/protocol/TextFormat.hpp"

#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace quorvi::protocol {
namespace text {
namespace {

// The cast is unchecked: T has to be the C++ type of the member the field describes. append_field
// keeps to this by choosing T from field.type.
template <class T> const T& value_of(const FieldDescriptor& field, const void* message) {
    return *static_cast<const T*>(field.in(message));
}

// Shortest decimal form that reads back to the same float; integral values keep a ".0".
void append_float(std::string& out, float value) {
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view digits(buf, static_cast<std::size_t>(result.ptr - buf));
    out += digits;
    // 1 comes out of to_chars as "1" and becomes "1.0", while "0.5" and "1e+20" stay as they are.
    // The isfinite test keeps "inf" and "nan" from gaining a ".0".
    if (std::isfinite(value) && digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                               static_cast<unsigned>(static_cast<unsigned char>(c)));
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void append_message(std::string& out, const MessageDescriptor& descriptor, const void* message);

void append_field(std::string& out, const FieldDescriptor& field, const void* message) {
    // Tested before the switch, so the value of a redacted field is not even read, whatever its
    // type.
    if (field.redacted) {
        out += kRedactedPin;
        return;
    }
    switch (field.type) {
    case FieldType::UInt32: out += std::to_string(value_of<std::uint32_t>(field, message)); break;
    case FieldType::Int32: out += std::to_string(field.int32_in(message)); break;
    case FieldType::UInt64: out += std::to_string(value_of<std::uint64_t>(field, message)); break;
    case FieldType::Bool: out += value_of<bool>(field, message) ? "true" : "false"; break;
    case FieldType::Float: append_float(out, value_of<float>(field, message)); break;
    case FieldType::String: append_quoted(out, value_of<std::string>(field, message)); break;
    case FieldType::Enum: {
        const auto number = field.int32_in(message);
        const auto name = field.enumeration->name_of(number);
        // A number without a name prints as the number itself, so the text still shows what was
        // held.
        out += name.empty() ? std::to_string(number) : std::string(name);
        break;
    }
    case FieldType::Bytes:
        fmt::format_to(std::back_inserter(out), "[{}]",
                       fmt::join(value_of<std::vector<std::uint8_t>>(field, message), ", "));
        break;
    case FieldType::Messages: {
        const void* list = field.in(message);
        out += '[';
        // The element type is unknown here, so the list is reached through the size and at
        // functions of its field, and each element is printed with the element descriptor.
        for (std::size_t i = 0, n = field.list.size(list); i < n; ++i) {
            if (i > 0) out += ", ";
            append_message(out, *field.element, field.list.at(list, i));
        }
        out += ']';
        break;
    }
    }
}

void append_message(std::string& out, const MessageDescriptor& descriptor, const void* message) {
    out += descriptor.name;
    // The opening and closing pieces each bring their own space, so a message without fields
    // prints two spaces between its braces.
    out += " { ";
    bool first = true;
    for (const auto& field : descriptor.fields) {
        if (!first) out += ", ";
        first = false;
        out += field.name;
        out += ": ";
        append_field(out, field, message);
    }
    out += " }";
}

}  // namespace

std::string message_text(const MessageDescriptor& descriptor, const void* message) {
    std::string out;
    append_message(out, descriptor, message);
    return out;
}

}  // namespace text

std::string to_text(const Payload& payload) {
    const PayloadMember* member = payload_member(payload);
    if (member == nullptr) return "None";
    // The outer name is that of the payload member, the inner one comes from the message's
    // descriptor; the two need not be equal.
    return fmt::format("Some({}({}))", member->name,
                       text::message_text(*member->message, payload_message(payload)));
}

std::string to_text(const ControlEnvelope& envelope) {
    return fmt::format("ControlEnvelope {{ seq: {}, payload: {} }}", envelope.seq,
                       to_text(envelope.payload));
}

std::ostream& operator<<(std::ostream& os, const ControlEnvelope& envelope) {
    return os << to_text(envelope);
}

}  // namespace quorvi::protocol

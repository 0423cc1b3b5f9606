#pragma once

// One-line readable forms of control messages for logs and events, e.g.
//   Ping { timestamp_us: 5 }
//   Some(Ping(Ping { timestamp_us: 5 }))    (the optional payload; None when absent)
// Hello.pairing_pin always prints as kRedactedPin, never its characters.

#include "core/protocol/ControlEnvelope.hpp"
#include "core/protocol/MessageSchema.hpp"

#include <ostream>
#include <string>

namespace quorvi::protocol {

namespace text {
std::string message_text(const MessageDescriptor& descriptor, const void* message);
}  // namespace text

template <ProtocolMessage M>
std::string to_text(const M& message) {
    return text::message_text(Schema<M>::descriptor, &message);
}

// The optional payload: "Some(Member(Message { ... }))" or "None".
std::string to_text(const Payload& payload);

// "ControlEnvelope { seq: 1, payload: Some(...) }"
std::string to_text(const ControlEnvelope& envelope);

template <ProtocolMessage M>
std::ostream& operator<<(std::ostream& os, const M& message) {
    return os << to_text(message);
}
std::ostream& operator<<(std::ostream& os, const ControlEnvelope& envelope);

}  // namespace quorvi::protocol

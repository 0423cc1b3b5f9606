#pragma once

// The generic table-driven codec of the control messages: encoded length, encoding and merging
// of any message described by a MessageDescriptor. The typed wrappers at the end are what other
// code calls.

#include "core/protocol/AllocationBudget.hpp"
#include "core/protocol/MessageSchema.hpp"
#include "core/protocol/WireFormat.hpp"

#include <cstddef>

namespace quorvi::protocol {

namespace codec {

// Bytes of the message's own fields (without a key or length prefix of its own).
std::size_t body_len(const MessageDescriptor& descriptor, const void* message);
// Writes the fields that do not hold their default, in field-number order.
void write_body(const MessageDescriptor& descriptor, const void* message, SharedBytesWriter& out);
// Merges one length-delimited occurrence of a field holding the message (the reader stands at
// its length prefix); the message's own fields are decoded at `budget - 1`. List elements, strings
// and byte sequences are taken from `allocation` before they are stored.
DecodeResult<> merge(const MessageDescriptor& descriptor, void* message, WireType wire_type,
                     WireReader& reader, std::uint32_t budget, AllocationBudget& allocation);

}  // namespace codec

// Exact number of bytes of the message's encoding, without encoding it.
template <ProtocolMessage M>
std::size_t encoded_len(const M& message) {
    return codec::body_len(Schema<M>::descriptor, &message);
}

template <ProtocolMessage M>
void encode(const M& message, SharedBytesWriter& out) {
    codec::write_body(Schema<M>::descriptor, &message, out);
}

// Protocol Buffers merge of one length-delimited occurrence into `message`: scalars and strings
// are replaced, lists extended. `budget` is the nesting budget of the enclosing message's fields.
template <ProtocolMessage M>
DecodeResult<> merge(M& message, WireType wire_type, WireReader& reader, std::uint32_t budget,
                     AllocationBudget& allocation) {
    return codec::merge(Schema<M>::descriptor, &message, wire_type, reader, budget, allocation);
}

}  // namespace quorvi::protocol

#pragma once

// Protocol Buffers wire primitives: wire types, varints, keys, the byte reader, the decode error
// with its field path, and the skipping of unknown fields.

#include "core/protocol/SharedBytes.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvi::protocol {

enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

std::string_view wire_type_name(WireType type) noexcept;

// Decoding starts with this many levels of nesting budget (the envelope's own fields).
inline constexpr std::uint32_t kDecodeBudget = 100;

// A decode failure: its description and the (message, field) pairs it passed through,
// innermost first.
struct DecodeError {
    std::string description;
    std::vector<std::pair<std::string_view, std::string_view>> path;

    // "failed to decode Protobuf message: Msg.field: Outer.field: description"
    std::string message() const;
    bool operator==(const DecodeError&) const = default;
};

template <class T = void>
using DecodeResult = std::expected<T, DecodeError>;

inline std::unexpected<DecodeError> decode_error(std::string description) {
    return std::unexpected<DecodeError>(DecodeError{std::move(description), {}});
}

struct FieldKey {
    std::uint32_t number;
    WireType wire_type;
};

// Reads the bytes of one input front to back. Reads past the end fail; nothing is copied.
class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> input) noexcept : input_(input) {}

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return input_.size() - pos_; }

    // At most 10 bytes; "invalid varint" when cut off or when a tenth byte is above 1.
    DecodeResult<std::uint64_t> read_varint() noexcept;
    // A field key: "invalid key value: {}", "invalid wire type value: {}", "invalid tag value: 0".
    DecodeResult<FieldKey> read_key();
    // The next `count` bytes; "buffer underflow" when fewer remain.
    DecodeResult<std::span<const std::uint8_t>> read_bytes(std::uint64_t count);
    // A varint length followed by that many bytes.
    DecodeResult<std::span<const std::uint8_t>> read_length_delimited();

private:
    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
};

// Fails with the wire-type mismatch text unless `found` is `expected`.
DecodeResult<> expect_wire_type(WireType found, WireType expected);

// Skips one unknown field whose key has been read. Groups are skipped up to their end-group key,
// each level taking one level of `budget`; with no budget left: "recursion limit reached".
DecodeResult<> skip_field(WireType wire_type, std::uint32_t number, WireReader& reader,
                          std::uint32_t budget);

// ---- Encoding ------------------------------------------------------------------------------

constexpr std::size_t varint_len(std::uint64_t value) noexcept {
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

constexpr std::uint64_t make_key(std::uint32_t number, WireType type) noexcept {
    return (std::uint64_t{number} << 3) | static_cast<std::uint8_t>(type);
}

void put_varint(SharedBytesWriter& out, std::uint64_t value) noexcept;
void put_fixed32_le(SharedBytesWriter& out, std::uint32_t value) noexcept;

}  // namespace quorvi::protocol

#pragma once

// What decoding one control envelope may allocate. Each list element counts at its in-memory size
// and each string or byte sequence at its length. Together they may take at most four times the
// input's size plus 1 MiB, and at most 65,536 list elements are decoded from one input. An element
// can be two bytes on the wire (key and a zero length) yet a few hundred bytes in memory, so
// without these bounds a frame of empty elements would decode into a hundred times its size.
// Legitimate messages stay far below both bounds: a 16 MiB clipboard image takes its own size.

#include "core/protocol/WireFormat.hpp"

#include <cstddef>

namespace quorvi::protocol {

inline constexpr std::size_t kDecodeAllocationFactor = 4;
inline constexpr std::size_t kDecodeAllocationSlack = 1024 * 1024;
inline constexpr std::size_t kMaxDecodedElements = 65536;

class AllocationBudget {
public:
    // The budget of decoding an input of `input_len` bytes.
    explicit AllocationBudget(std::size_t input_len) noexcept;

    // Takes one list element of `size` bytes: "repeated element limit reached" beyond the element
    // bound, "allocation limit reached" when the bytes are used up.
    DecodeResult<> take_element(std::size_t size);
    // Takes `count` bytes of a string or byte sequence: "allocation limit reached" when they are
    // not left.
    DecodeResult<> take_bytes(std::size_t count);

private:
    std::size_t bytes_left_;
    std::size_t elements_left_ = kMaxDecodedElements;
};

}  // namespace quorvi::protocol

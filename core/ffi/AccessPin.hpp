#pragma once

// The access PIN of one host start and the caller's buffer it travels in: the caller's preferred
// PIN in, the PIN in effect back out.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvi::ffi {

// The PIN in effect: the buffer's text (up to its first NUL byte, never past `length` bytes)
// without leading and trailing white space, when the buffer holds at least 2 bytes, the text is
// valid UTF-8 and something is left after trimming; otherwise a new six-digit PIN. The PIN is
// then written to the start of the buffer, followed by a NUL byte, when it fits (its length is
// below `length`); otherwise the buffer is left as it is. A null buffer gets nothing.
std::string take_access_pin(std::uint8_t* buffer, std::size_t length);

}  // namespace quorvi::ffi

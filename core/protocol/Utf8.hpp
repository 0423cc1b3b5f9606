#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quorvi::protocol {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

// The bytes as UTF-8 text, each ill-formed piece (the longest start of a sequence that could
// have been well-formed, or one stray byte) replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace quorvi::protocol

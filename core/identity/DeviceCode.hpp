#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::identity {

// The nine-digit device code of a public key: SHA-256 over the device-code prefix and the key,
// the first 8 digest bytes read big-endian as v, code = v mod 900000000 + 100000000.
std::string derive_device_code(std::span<const std::uint8_t> public_key);

// The digits of a code typed with blanks or dashes (Unicode white space trimmed at both ends);
// the empty text when anything else is in it. The length is not checked.
std::string normalize_device_code(std::string_view text);

// "123 456 789" for a code that normalises to nine digits; otherwise the input unchanged.
std::string format_device_code(std::string_view text);

}  // namespace quorvi::identity

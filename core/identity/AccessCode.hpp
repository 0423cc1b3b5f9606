#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvi::identity {

// The 32 symbols of a strong access code: upper-case letters without I and O, digits 2 to 9.
inline constexpr std::string_view kStrongAccessCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kStrongAccessCodeLength = 8;
inline constexpr std::size_t kPairingPinLength = 6;

// A six-digit pairing PIN, drawn uniformly from 000000 to 999999 (leading zeros kept).
std::string generate_pairing_pin();

// Eight symbols drawn uniformly from the strong alphabet (40 bits).
std::string generate_strong_access_code();

// The PIN text of a number below 1000000, padded with leading zeros to six digits.
std::string format_pairing_pin(std::uint32_t value);

}  // namespace quorvi::identity

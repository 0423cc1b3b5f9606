/*
 * Formats numbers with std::to_chars, which ignores the locale, into fixed stack buffers.
 */
#include "app/settingsviews/diagnosis/DiagNumberText.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvi::app::diag_number {

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so a sign, the point and 89 decimals
    // still fit. Asking for more than fits gives "0".
    std::array<char, 400> digits{};
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "0";
    return std::string(digits.data(), end);
}

std::string integer(std::int64_t value) {
    // A 64-bit integer needs at most 20 characters, sign included.
    std::array<char, 24> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    return std::string(digits.data(), error == std::errc() ? end : digits.data());
}

}  // namespace quorvi::app::diag_number

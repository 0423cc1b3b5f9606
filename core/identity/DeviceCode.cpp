/*
 * Derives the device code from a public key and converts between typed and grouped codes.
 * Formatting goes through normalize_device_code, so it accepts the same separators.
 */
#include "core/identity/DeviceCode.hpp"

#include "core/identity/Encoding.hpp"
#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

namespace quorvi::identity {

std::string derive_device_code(std::span<const std::uint8_t> public_key) {
    Bytes input;
    input.reserve(protocol::kDeviceCodePrefix.size() + public_key.size());
    const auto prefix = as_bytes(protocol::kDeviceCodePrefix);
    input.insert(input.end(), prefix.begin(), prefix.end());
    input.insert(input.end(), public_key.begin(), public_key.end());
    const Sha256Digest digest = sha256(input);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | digest[i];
    // The remainder is at most 899999999, so the sum stays within 100000000 to 999999999: nine
    // digits without a leading zero. For v = 900000005 the code is 100000005.
    return std::to_string(v % 900000000ULL + 100000000ULL);
}

std::string normalize_device_code(std::string_view text) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    std::string digits;
    digits.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c != ' ' && c != '-') {
            // Text of blanks alone gives the same empty result, so format_device_code tests the
            // length rather than looking for a refusal.
            return {};
        }
    }
    return digits;
}

std::string format_device_code(std::string_view text) {
    const std::string n = normalize_device_code(text);
    if (n.size() != 9) return std::string(text);
    return fmt::format("{} {} {}", n.substr(0, 3), n.substr(3, 3), n.substr(6, 3));
}

}  // namespace quorvi::identity

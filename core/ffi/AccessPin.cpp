/*
 * Settles the PIN of a host start in one pass over a shared buffer: preferred_pin reads it, and
 * take_access_pin falls back to a generated PIN and writes the result back.
 */
#include "core/ffi/AccessPin.hpp"

#include "core/identity/AccessCode.hpp"
#include "core/identity/Text.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace quorvi::ffi {

namespace {

std::optional<std::string> preferred_pin(const std::uint8_t* buffer, std::size_t length) {
    if (buffer == nullptr || length < 2 || buffer[0] == 0) return std::nullopt;
    const void* nul = std::memchr(buffer, 0, length);
    const std::size_t size = nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - buffer)
                                            : length;
    const std::string_view text(reinterpret_cast<const char*>(buffer), size);
    if (!identity::is_valid_utf8(text)) return std::nullopt;
    const auto trimmed = identity::trim_unicode_whitespace(text);
    if (trimmed.empty()) return std::nullopt;
    // Must be a copy: `trimmed` views the caller's buffer, which take_access_pin then overwrites.
    return std::string(trimmed);
}

}  // namespace

std::string take_access_pin(std::uint8_t* buffer, std::size_t length) {
    auto preferred = preferred_pin(buffer, length);
    std::string pin = preferred ? *std::move(preferred) : identity::generate_pairing_pin();
    // Strictly below, to leave room for the NUL: a six-digit PIN needs 7 bytes.
    if (buffer != nullptr && pin.size() < length) {
        std::memcpy(buffer, pin.data(), pin.size());
        buffer[pin.size()] = 0;
    }
    return pin;
}

}  // namespace quorvi::ffi

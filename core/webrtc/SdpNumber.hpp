#pragma once

// A decimal number of an SDP or candidate line: digits only, within the type's range.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvi::webrtc {

template <typename T>
std::optional<T> parse_sdp_number(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace quorvi::webrtc

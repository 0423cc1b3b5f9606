// The quality a client asks the host to stream at. (`auto_`: the word itself is taken.)
#pragma once

#include <cstdint>
#include <optional>

namespace quorvi::app {

enum class StreamQualityMode : std::uint32_t { auto_ = 0, high = 1, balanced = 2, smooth = 3, low = 4 };

// Nothing outside 0 to 4.
constexpr std::optional<StreamQualityMode> streamQualityModeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<StreamQualityMode>(raw);
}

}  // namespace quorvi::app

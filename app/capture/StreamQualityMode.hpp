// The quality a client asks the host to stream at. (`auto_`: the word itself is taken.)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvi::app {

enum class StreamQualityMode : std::uint32_t { auto_ = 0, high = 1, balanced = 2, smooth = 3, low = 4 };

// Every mode, in raw-value order.
inline constexpr std::array<StreamQualityMode, 5> allStreamQualityModes{
    StreamQualityMode::auto_, StreamQualityMode::high, StreamQualityMode::balanced, StreamQualityMode::smooth,
    StreamQualityMode::low};

// Nothing outside 0 to 4.
constexpr std::optional<StreamQualityMode> streamQualityModeFromRaw(std::int64_t raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<StreamQualityMode>(raw);
}

constexpr std::uint32_t streamQualityModeRaw(StreamQualityMode mode) { return static_cast<std::uint32_t>(mode); }

// The localisation key of the mode's title ("quality.<mode>").
constexpr std::string_view streamQualityModeTitleKey(StreamQualityMode mode) {
    switch (mode) {
        case StreamQualityMode::auto_: return "quality.auto";
        case StreamQualityMode::high: return "quality.high";
        case StreamQualityMode::balanced: return "quality.balanced";
        case StreamQualityMode::smooth: return "quality.smooth";
        case StreamQualityMode::low: return "quality.low";
    }
    return "quality.auto";
}

// The localisation key of the mode's detail text ("quality.<mode>.detail").
constexpr std::string_view streamQualityModeDetailKey(StreamQualityMode mode) {
    switch (mode) {
        case StreamQualityMode::auto_: return "quality.auto.detail";
        case StreamQualityMode::high: return "quality.high.detail";
        case StreamQualityMode::balanced: return "quality.balanced.detail";
        case StreamQualityMode::smooth: return "quality.smooth.detail";
        case StreamQualityMode::low: return "quality.low.detail";
    }
    return "quality.auto.detail";
}

}  // namespace quorvi::app

// Log levels, ordered by raw value.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvi::app {

enum class QuorviLogLevel : int { debug = 0, info = 1, warn = 2, error = 3 };

inline constexpr std::array kAllLogLevels{QuorviLogLevel::debug, QuorviLogLevel::info, QuorviLogLevel::warn,
                                          QuorviLogLevel::error};

// The level of a raw value 0 to 3; nothing otherwise.
constexpr std::optional<QuorviLogLevel> logLevelFromRaw(int raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<QuorviLogLevel>(raw);
}

// The level's label in a log line: exactly five characters.
constexpr std::string_view logLevelLabel(QuorviLogLevel level) {
    switch (level) {
        case QuorviLogLevel::debug: return "DEBUG";
        case QuorviLogLevel::info: return "INFO ";
        case QuorviLogLevel::warn: return "WARN ";
        case QuorviLogLevel::error: return "ERROR";
    }
    return "ERROR";
}

}  // namespace quorvi::app

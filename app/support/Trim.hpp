// Text trimmed of white space and line breaks at both ends.
#pragma once

#include <string_view>

namespace quorvi::app {

inline std::string_view trimmedText(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace quorvi::app

#include "app/devicebook/DeviceCodeFormatter.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <cctype>

namespace quorvi::app {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The digits when the text holds only digits, blanks and dashes (and at least one digit).
std::optional<std::string> codeDigits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (isDigit(c))
            digits.push_back(c);
        else if (c != '-' && !isSpace(c))
            return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

}  // namespace

std::string sanitizeForUse(std::string_view text) {
    const std::string_view core = trimmed(text);
    if (auto digits = codeDigits(core)) return *digits;
    std::string out;
    std::copy_if(core.begin(), core.end(), std::back_inserter(out), [](char c) { return !isSpace(c); });
    return out;
}

std::string formatInput(std::string_view text) {
    const auto digits = codeDigits(trimmed(text));
    if (!digits || digits->size() != 9) return std::string(text);
    return digits->substr(0, 3) + " " + digits->substr(3, 3) + " " + digits->substr(6, 3);
}

}  // namespace quorvi::app

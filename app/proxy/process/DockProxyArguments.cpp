/*
 * Reads a proxy's settings from its command line. parse looks each name up separately with
 * valueOf, so the order of the arguments does not matter and unknown words are ignored. Numbers go
 * through one strict decimal reader, and one that cannot be read becomes 0 instead of failing the
 * whole parse.
 */
#include "app/proxy/process/DockProxyArguments.hpp"

#include <algorithm>
#include <charconv>

namespace quorvi::app {
namespace {

std::optional<std::string_view> valueOf(std::span<const std::string_view> words, std::string_view name) {
    // The search does not tell names from values: in "--title --icon x", the title becomes
    // "--icon" and the icon is still "x".
    const auto it = std::find(words.begin(), words.end(), name);
    if (it == words.end() || it + 1 == words.end()) return std::nullopt;
    return *(it + 1);
}

template <typename T>
std::optional<T> parseDecimal(std::string_view text, bool allowMinus) {
    bool negative = false;
    // A plus is accepted for both number types. A minus that is not allowed stays in the text and
    // fails the digit check below.
    if (!text.empty() && (text.front() == '+' || (allowMinus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read with the sign in place, so that the most negative value is in range.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    // from_chars takes no leading plus, which is why the sign was removed above. It also reports
    // overflow: for 32 bits, "-2147483648" is read and "2147483648" gives nothing.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

bool DockProxyArguments::isProxyCommandLine(std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), std::string_view("--dock-proxy")) != words.end();
}

DockProxyArguments DockProxyArguments::parse(std::span<const std::string_view> words) {
    DockProxyArguments out;
    if (auto v = valueOf(words, "--app-key")) out.appKey = std::string(*v);
    if (auto v = valueOf(words, "--title")) out.title = std::string(*v);
    if (auto v = valueOf(words, "--icon")) out.iconPath = std::string(*v);
    if (auto v = valueOf(words, "--parent-pid")) out.parentPID = parseSigned32(*v).value_or(0);
    if (auto v = valueOf(words, "--badge")) out.badge = std::string(*v);
    if (auto v = valueOf(words, "--generation")) out.generation = parseUnsigned64(*v).value_or(0);
    if (auto v = valueOf(words, "--ipc-socket")) out.ipcSocket = std::string(*v);
    if (auto v = valueOf(words, "--lang")) out.language = std::string(*v);
    return out;
}

std::optional<std::int32_t> DockProxyArguments::parseSigned32(std::string_view text) {
    return parseDecimal<std::int32_t>(text, true);
}

std::optional<std::uint64_t> DockProxyArguments::parseUnsigned64(std::string_view text) {
    return parseDecimal<std::uint64_t>(text, false);
}

}  // namespace quorvi::app

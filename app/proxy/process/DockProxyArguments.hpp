// The command line of a dock-proxy process. Each named argument takes the word after its first
// occurrence, whatever that word is; a name that is absent or the last word gives the default.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::app {

struct DockProxyArguments {
    std::string appKey = "remote";
    std::string title = "Quorvi Remote";
    std::string iconPath;
    std::int32_t parentPID = 0;      // unreadable: 0
    std::string badge;
    std::uint64_t generation = 0;    // unreadable: 0
    std::string ipcSocket;
    std::string language;            // empty: keep the current language

    // Whether "--dock-proxy" is one of the words (anywhere after the program's name).
    static bool isProxyCommandLine(std::span<const std::string_view> words);
    // The words after the program's name.
    static DockProxyArguments parse(std::span<const std::string_view> words);

    // An optional "+" or "-", then decimal digits only, in range; else nothing.
    static std::optional<std::int32_t> parseSigned32(std::string_view text);
    static std::optional<std::uint64_t> parseUnsigned64(std::string_view text);
};

}  // namespace quorvi::app

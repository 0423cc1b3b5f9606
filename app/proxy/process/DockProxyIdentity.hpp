// The names one launch of a dock proxy goes by: the cleaned title its taskbar entry shows, the safe
// form of its app key, the identity "quorvi-proxy-<safe key>-g<generation>" (desktop id and both
// WM_CLASS parts), the desktop entry that gives the taskbar its name and icon, and the command
// line the proxy is started with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct DockProxyLaunchWords {
    std::string appKey;
    std::string title;        // cleaned
    std::string iconPath;
    std::int32_t parentPID = 0;
    std::string badge;
    std::uint64_t generation = 0;
    std::string ipcSocket;
    std::string language;     // an AppLanguage code, such as "system" or "zh-Hans"
};

class DockProxyIdentity {
public:
    // The most characters a cleaned title keeps; the most a safe key keeps (generations keep
    // two cut keys apart, and the names built from it stay well inside a file name's 255 bytes).
    static constexpr std::size_t kTitleLimit = 64;
    static constexpr std::size_t kSafeKeyLimit = 100;

    // Line breaks become blanks, NULs go, "/" and ":" become their fullwidth forms; trimmed;
    // leading dots removed (a blank behind them stays); cut to 64 user-perceived characters and
    // trimmed again; empty gives the localised "Remote Window". Invalid UTF-8 is repaired first.
    static std::string sanitizedDockTitle(std::string_view rawTitle);
    // Every code point other than an ASCII letter, digit, ".", "_" or "-" becomes one "_"; cut to
    // 100 characters.
    static std::string safeKey(std::string_view appKey);
    // "quorvi-proxy-<safe key>-g<generation>".
    static std::string identity(std::string_view appKey, std::uint64_t generation);

    // The desktop entry of a launch: Name = the cleaned title (escaped as the Desktop Entry rules
    // say), Icon = the icon file, StartupWMClass = the identity, Exec = the executable (a click on
    // the entry starts the application itself), hidden from menus, marked X-Quorvi-Proxy.
    static std::string desktopEntry(std::string_view identity, std::string_view title,
                                    const std::filesystem::path& iconPath, const std::filesystem::path& executable);
    // Whether a desktop entry's text carries the proxy mark.
    static bool isProxyDesktopEntry(std::string_view text);

    // The 17 words after the executable, in the order the proxy reads them.
    static std::vector<std::string> launchArguments(const DockProxyLaunchWords& words);
};

}  // namespace quorvi::app

// The proxies' own choices, beside the application's settings.json: proxy-settings.json, one
// JSON object of Booleans by key. Every proxy writes it (under an exclusive flock of
// "proxy-settings.json.lock", re-reading and replacing the file atomically), and a window reads it
// when it is made. The application's SettingsStore owns settings.json and never this file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvi::app {

class ProxySettingsFile {
public:
    static constexpr std::string_view kTitlebarDetached = "quorvi.proxyTitlebarDetached";
    static constexpr std::string_view kFullDesktopCaptureSystemShortcuts = "quorvi.fullDesktopCaptureSystemShortcuts";

    explicit ProxySettingsFile(std::filesystem::path file) : file_(std::move(file)) {}
    // <configDir>/proxy-settings.json.
    static std::filesystem::path defaultPath();

    // The stored Boolean; none when absent, not a Boolean, or the file unreadable or malformed.
    std::optional<bool> get(std::string_view key) const;
    // False when the file could not be written.
    bool set(std::string_view key, bool value);

private:
    std::filesystem::path file_;
};

}  // namespace quorvi::app

// Launch at login through the desktop's autostart folder: the entry
// "$XDG_CONFIG_HOME/autostart/quorvi.desktop" starts the executable at the next login. The state
// lives in the file alone. Log lines at category STARTUP.
#pragma once

#include "app/services/QuorviLogger.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace quorvi::app {

class LaunchAtLoginManager {
public:
    enum class Status { enabled, disabled };
    struct Error {
        std::string description;
    };

    // `autostartDir`: the autostart folder; `executable`: the absolute path the entry starts.
    LaunchAtLoginManager(QuorviLogger& logger, std::filesystem::path autostartDir, std::filesystem::path executable);
    // The folder from $XDG_CONFIG_HOME and the executable from /proc/self/exe.
    static LaunchAtLoginManager forThisProcess(QuorviLogger& logger);

    Status currentStatus() const;
    std::expected<Status, Error> setEnabled(bool enabled);

    std::filesystem::path entryFile() const { return autostartDir_ / "quorvi.desktop"; }

    // The entry's text for `executable`, or an error when the path cannot stand in an Exec line
    // (not absolute, or holding a control character).
    static std::expected<std::string, Error> desktopEntry(const std::filesystem::path& executable);
    // `argument` quoted for an Exec value as the Desktop Entry rules say: in double quotes with ",
    // `, $ and \ escaped by a backslash, % doubled; then the value's own escaping of backslashes.
    static std::string quoteExecArgument(const std::string& argument);

private:
    std::expected<void, Error> writeEntry();

    QuorviLogger& logger_;
    std::filesystem::path autostartDir_;
    std::filesystem::path executable_;
};

}  // namespace quorvi::app

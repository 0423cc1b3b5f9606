// What the central store asks of a client session (one per controlled host).
#pragma once

#include "app/bridge/QuorviBridge.hpp"
#include "app/bridge/models/AppListModels.hpp"
#include "app/capture/StreamQualityMode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// A session's phase; `error` carries the message shown for it.
struct RemoteSessionPhase {
    enum class Kind { idle, connecting, connected, error };
    Kind kind = Kind::idle;
    std::string message;

    bool operator==(const RemoteSessionPhase&) const = default;
};

constexpr std::string_view remoteSessionPhaseRaw(RemoteSessionPhase::Kind kind) {
    switch (kind) {
        case RemoteSessionPhase::Kind::idle: return "idle";
        case RemoteSessionPhase::Kind::connecting: return "connecting";
        case RemoteSessionPhase::Kind::connected: return "connected";
        case RemoteSessionPhase::Kind::error: return "error";
    }
    return "idle";
}

class RemotePeerSessionApi {
public:
    virtual ~RemotePeerSessionApi() = default;
    // The saved device's id the session belongs to.
    virtual const std::string& id() const = 0;
    virtual RemoteSessionPhase phase() const = 0;
    // The session's open remote windows.
    virtual std::int64_t openWindowCount() const = 0;
    // The session's own bridge and core runtime, constant for its life.
    virtual QuorviBridge& bridge() = 0;
    // Ends the session: the connection, its windows and dock proxies; the phase returns to idle.
    virtual void disconnect() = 0;
    // Re-renders the session's texts in the current language and tells its dock proxies.
    virtual void refreshLocalizedStrings() = 0;
    // Keeps the mode and the HEVC preference and, while connected, asks the host for them.
    virtual void applyStreamQuality(StreamQualityMode mode, bool preferHEVC) = 0;
    // New proxy windows show the performance overlay.
    virtual void setShowDebugHUD(bool shown) = 0;
    // Tells every dock proxy of the session whether to show the performance overlay.
    virtual void broadcastDebugHUD(bool shown) = 0;
    // The quality mode shown for the session (nothing is asked of the host).
    virtual void setQualityMode(StreamQualityMode mode) = 0;

    // Dock proxies and mirrored notifications address the session's windows by sub key: "win-"
    // and a window id, a bundle id, or the full desktop's key.
    // A proxy of the session connected (`appKey` whole, "<session id>::<sub key>").
    virtual void handleProxyConnected(const std::string& appKey) = 0;
    // A control message of one of the session's proxies, as its JSON text.
    virtual void handleProxyControlMessage(const std::string& appKey, const std::string& message) = 0;
    // The sub keys of the applications and windows the session has open, in the session's case.
    virtual std::vector<std::string> openedBundleIDs() const = 0;
    virtual void focusWindows(const std::string& subKey, const std::string& fallbackAppName,
                              bool fromNotification) = 0;
    // The host's application of that bundle id (letter case ignored), if the session's list has it.
    virtual std::optional<RemoteAppSummary> findRemoteApp(const std::string& bundleID) const = 0;
    virtual void openApp(const RemoteAppSummary& app, bool fromNotification) = 0;
    virtual void openAppByBundleID(const std::string& bundleID, const std::string& fallbackName,
                                   bool fromNotification) = 0;
    virtual void closeWindows(const std::string& subKey) = 0;
};

}  // namespace quorvi::app

// What the central store asks of a client session (one per controlled host).
#pragma once

#include "app/bridge/QuorviBridge.hpp"
#include "app/bridge/models/AppListModels.hpp"
#include "app/bridge/models/IdentityModels.hpp"
#include "app/capture/StreamQualityMode.hpp"
#include "app/client/VideoStreamTelemetry.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/support/Clock.hpp"

#include <QImage>

#include <cstdint>
#include <functional>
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

class RemotePeerSessionApi;

// What a session is made with: the saved device it belongs to and the settings of the moment.
struct RemotePeerSessionInit {
    std::string id{};
    std::int64_t sessionIndex = 0;
    std::string alias{};
    std::string target{};
    std::uint16_t port = 0;
    WanConfigModel wanConfig{};
};

// The host's clipboard as a session receives it.
struct RemoteClipboardContent {
    std::optional<std::string> hash{};
    std::int32_t clipKind = 0;
    std::optional<std::string> text{};
    std::optional<std::string> mimeType{};
    std::optional<std::string> imageBase64{};
};

// A notification of a host application as a session receives it.
struct RemoteNotification {
    std::string bundleID{};
    std::string appName{};
    std::string title{};
    std::string subtitle{};
    std::string body{};
    // The application's icon (PNG), when the session has one.
    std::optional<std::string> iconPNG{};
};

// What a session reports to its owner, always on the main thread.
struct RemotePeerSessionCallbacks {
    // Something the views show of the session changed.
    std::function<void()> onStateMutated;
    // A status line, already prefixed with the session's alias.
    std::function<void(const std::string& text)> onStatusLog;
    // The host refused a connection made without a password.
    std::function<void(RemotePeerSessionApi& session)> onReauthPinNeeded;
    // The host admitted the session; `passwordAdmitted` tells whether the host took the password
    // the session connected with (rather than a trusted identity).
    std::function<void(RemotePeerSessionApi& session, const std::string& remoteName,
                       const std::string& remoteDeviceID, bool passwordAdmitted)>
        onConnected;
    // The host's clipboard changed (each part may be missing).
    std::function<void(const RemoteClipboardContent& content)> onRemoteClipboard;
    // A file the host sent that is not a drag-out (its path in the inbox): it goes to the local
    // clipboard.
    std::function<void(const std::string& path)> onRemoteClipboardFile;
    // A paste shortcut is about to go to the host.
    std::function<void()> onBeforePasteShortcut;
    // A notification of one of the host's applications.
    std::function<void(RemotePeerSessionApi& session, const RemoteNotification& notification)> onPresentNotification;
    // The badge of a remote application's dock proxy (its composite app key) changed.
    std::function<void(const std::string& appKey, const std::string& badgeText)> onUpdateDockBadge;
};

class RemotePeerSessionApi {
public:
    virtual ~RemotePeerSessionApi() = default;
    // The saved device's id the session belongs to.
    virtual const std::string& id() const = 0;
    virtual RemoteSessionPhase phase() const = 0;
    // The session's open remote windows.
    virtual std::int64_t openWindowCount() const = 0;
    // The session's own bridge and core runtime, constant for its life; none for a stand-in that
    // reaches no core.
    virtual QuorviBridge* bridge() = 0;
    virtual const std::string& alias() const = 0;
    virtual void setAlias(std::string alias) = 0;
    virtual const std::string& target() const = 0;
    virtual void setTarget(std::string target) = 0;
    virtual std::uint16_t port() const = 0;
    virtual void setPort(std::uint16_t port) = 0;
    virtual void setCallbacks(RemotePeerSessionCallbacks callbacks) = 0;
    // Starts connecting to the target with the password (empty: none); with `autoOpenDesktop` the
    // host's full desktop opens once connected. The session keeps the password for the attempt.
    virtual void connect(const std::string& password, bool autoOpenDesktop) = 0;
    // The password the last connect used (empty: none).
    virtual const std::string& passwordUsed() const = 0;
    // The host's applications as last listed to the session.
    virtual std::vector<RemoteAppSummary> remoteApps() const = 0;
    // The receive statistics of the session's main remote window, when it shows one.
    virtual std::optional<VideoStreamTelemetry> primaryVideoTelemetry() const = 0;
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
    // The mode last applied or shown; `auto` until then.
    virtual StreamQualityMode qualityMode() const = 0;

    // Dock proxies and mirrored notifications address the session's windows by sub key: "win-"
    // and a window id, a bundle id, or the full desktop's key.
    // A proxy of the session connected (`appKey` whole, "<session id>::<sub key>").
    virtual void handleProxyConnected(const std::string& appKey) = 0;
    // A control message of one of the session's proxies.
    virtual void handleProxyControlMessage(const std::string& appKey, const ProxyToParentControl& message) = 0;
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

    // What the home page's banner and session panels show and change.
    // The session's status line in the current language, rewritten as an attempt advances.
    virtual const std::string& statusMessage() const = 0;
    // The link tier of the live connection; "Handshaking..." while an attempt runs; else empty.
    virtual const std::string& linkBadge() const = 0;
    // Whole seconds from the start of the running attempt to `at`, never negative; 0 without one.
    virtual std::int64_t elapsedConnectingSeconds(SteadyTime at) const = 0;
    // This client does not play the host's audio; a write tells the player, the proxies and,
    // while connected, the host.
    virtual bool isAudioMuted() const = 0;
    virtual void setAudioMuted(bool muted) = 0;
    // The host silences its own speakers while it streams; a write tells the host while connected.
    virtual bool muteHostSpeakers() const = 0;
    virtual void setMuteHostSpeakers(bool mute) = 0;
    // The application's icon composited with the product badge, once the session has one.
    virtual std::optional<QImage> compositedIcon(const std::string& bundleID) const = 0;
    // Asks the host for its application list again (the answer replaces `remoteApps`).
    virtual void refreshAppList() = 0;
    virtual void openFullDesktop() = 0;
    // Sets the phase from outside (a failed attempt dismissed returns to idle); nothing else moves.
    virtual void setPhase(RemoteSessionPhase phase) = 0;
    // Runs the session's change hook, as after a change the session made itself.
    virtual void notifyStateMutated() = 0;
};

}  // namespace quorvi::app

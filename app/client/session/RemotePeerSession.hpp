// The client's session with one host: connecting through its own core runtime, the core's status
// texts and phases, the host's control events, the requests of the session's dock proxies, the
// remote windows and the proxies that show them, and the routes of their video.
//
// Main thread only, except the three media and status closures the bridge calls on the core's
// threads: status and control events are copied and posted to the main thread holding the session
// weakly; video goes straight into the proxies' route table (only the table and the session id
// are captured); audio goes to the player.
#pragma once

#include "app/bridge/CoreApi.hpp"
#include "app/bridge/models/AppListModels.hpp"
#include "app/bridge/QuorviBridge.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/client/RemotePeerSessionApi.hpp"
#include "app/client/session/AudioStreamPlayerApi.hpp"
#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/proxy/ParentToProxyControl.hpp"
#include "app/proxy/ProxyToParentControl.hpp"
#include "app/support/Clock.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

class IconCompositor;
class QuorviLogger;

// The dock key of the host's whole desktop (its window id: kFullDesktopWindowID).
inline constexpr const char* kFullDesktopKey = "__quorvi_full_desktop__";
// The window id a drag-out file arrives for.
inline constexpr std::uint32_t kDragOutWindowID = 0xFFFFFFFE;

// What a session is made with beside its device: the application's shared services.
struct RemotePeerSessionServices {
    const CoreApi& core;
    DockProxyManagerApi& dockProxyManager;
    Executor& mainThread;
    Timers& timers;
    const SteadyClock& clock;
    QuorviLogger& logger;
    const IconCompositor& icons;
    // The folder the core puts received files in.
    std::filesystem::path inboxDir;
    // This machine's name, given to the core as the device's name (a fallback when empty).
    std::string hostName;
    // The player of the host's audio, one per session.
    std::shared_ptr<AudioStreamPlayerApi> audioPlayer;
    // "desktopcomputer": the picture of the host's whole desktop (none: the badge alone).
    std::optional<QImage> desktopImage;
};

// A read-only view of the session's window bookkeeping, for the test hook's dump.
struct RemotePeerSessionWindowState {
    std::string statusMessage;
    std::string linkBadge;
    std::string remoteHostName;
    bool isWanMode = false;
    std::vector<std::string> remoteAppIDs;
    std::map<std::uint32_t, WindowTopologyItem> knownWindows;
    std::map<std::uint32_t, std::string> windowToDockKey;
    std::set<std::string> openedBundleIDs;
    std::set<std::uint32_t> locallyClosedWindows;
    std::map<std::uint32_t, VideoStreamTelemetry> latestVideoTelemetryByWindow;
};

class RemotePeerSession final : public QObject, public RemotePeerSessionApi {
    Q_OBJECT

public:
    // The device name the core gets when this machine has none.
    static constexpr const char* kFallbackDeviceName = "Quorvi-Mac";
    // At most this many of the host's applications get a badged icon (each is 1 MiB of pixels),
    // and as many window icons are kept decoded.
    static constexpr std::size_t kMaxAppIcons = 128;
    static constexpr std::size_t kMaxWindowIcons = 32;
    // The core's text for a wrong device code or access password.
    static constexpr const char* kWrongCodeText = "设备代码不存在或访问密码错误";

    // Null when the core makes no runtime.
    static std::shared_ptr<RemotePeerSession> create(RemotePeerSessionInit init, RemotePeerSessionServices services);
    RemotePeerSession(RemotePeerSessionInit init, RemotePeerSessionServices services,
                      std::shared_ptr<QuorviBridge> bridge);
    ~RemotePeerSession() override;

    // RemotePeerSessionApi.
    const std::string& id() const override { return id_; }
    RemoteSessionPhase phase() const override { return phase_; }
    std::int64_t openWindowCount() const override { return openWindowCount_; }
    QuorviBridge* bridge() override { return bridge_.get(); }
    const std::string& alias() const override { return alias_; }
    void setAlias(std::string alias) override { alias_ = std::move(alias); }
    const std::string& target() const override { return target_; }
    void setTarget(std::string target) override { target_ = std::move(target); }
    std::uint16_t port() const override { return port_; }
    void setPort(std::uint16_t port) override { port_ = port; }
    void setCallbacks(RemotePeerSessionCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
    void connect(const std::string& password, bool autoOpenDesktop) override;
    const std::string& passwordUsed() const override { return passwordUsed_; }
    std::vector<RemoteAppSummary> remoteApps() const override { return remoteApps_; }
    std::optional<VideoStreamTelemetry> primaryVideoTelemetry() const override;
    void disconnect() override;
    void refreshLocalizedStrings() override;
    void applyStreamQuality(StreamQualityMode mode, bool preferHEVC) override;
    void setShowDebugHUD(bool shown) override { showDebugHUD_ = shown; }
    void broadcastDebugHUD(bool shown) override;
    void setQualityMode(StreamQualityMode mode) override { qualityMode_ = mode; }
    StreamQualityMode qualityMode() const override { return qualityMode_; }
    void handleProxyConnected(const std::string& appKey) override;
    void handleProxyControlMessage(const std::string& appKey, const ProxyToParentControl& message) override;
    std::vector<std::string> openedBundleIDs() const override;
    void focusWindows(const std::string& subKey, const std::string& fallbackAppName, bool fromNotification) override;
    std::optional<RemoteAppSummary> findRemoteApp(const std::string& bundleID) const override;
    void openApp(const RemoteAppSummary& app, bool fromNotification) override;
    void openAppByBundleID(const std::string& bundleID, const std::string& fallbackName,
                           bool fromNotification) override;
    void closeWindows(const std::string& subKey) override;

    const std::string& statusMessage() const override { return statusMessage_; }
    const std::string& linkBadge() const override { return linkBadge_; }
    std::int64_t elapsedConnectingSeconds(SteadyTime at) const override;
    bool isAudioMuted() const override { return isAudioMuted_; }
    void setAudioMuted(bool muted) override;
    bool muteHostSpeakers() const override { return muteHostSpeakers_; }
    void setMuteHostSpeakers(bool mute) override;
    std::optional<QImage> compositedIcon(const std::string& bundleID) const override;
    void refreshAppList() override;
    void openFullDesktop() override;
    void setPhase(RemoteSessionPhase phase) override { phase_ = std::move(phase); }
    void notifyStateMutated() override;

    const std::string& remoteHostName() const { return remoteHostName_; }
    RemotePeerSessionWindowState windowState() const;

    // The steps the bridge's closures end in, on the main thread (public for the tests' stub core,
    // which calls them through the bridge).
    void handleStatusText(const std::string& text);
    void handleControlEvent(const ControlEventMessage& event);
    void reconcileRemoteWindows(std::vector<WindowTopologyItem> windows);
    // A window of the session got its first early frame (the route table keeps them).
    void handleEarlyVideo(std::uint32_t windowID);

private:
    using ParentKind = ParentToProxyControl::Kind;

    void setupBridgeCallbacks();
    DockProxyIPCServerApi& ipc() const { return services_.dockProxyManager.ipcServer(); }
    std::string appKey(const std::string& subKey) const { return id_ + "::" + subKey; }
    std::string winKey(std::uint32_t windowID) const { return appKey("win-" + std::to_string(windowID)); }
    void stateMutated() const;
    void statusLog(const std::string& text) const;
    void sendTo(const std::string& appKey, ParentToProxyControl message) const;
    void broadcastToSessionProxies(const ParentToProxyControl& message) const;
    std::set<std::string> activeDockKeys() const;
    ParentToProxyControl initialState() const;
    std::string badgeText(StreamNetworkTier tier, std::uint32_t rttMS) const;
    void sendAudioControl() const;
    void sendStreamQuality() const;
    bool passwordAdmittedBy(const std::string& deviceID) const;
    void handleConnected(const std::string& text);
    void handleConnectFailed(const std::string& text);
    void cleanupSessionWindows();
    void recomputeOpenWindowCount();
    void publishLocallyClosed();

    // Control events.
    void handleLinkQuality(const ControlEventMessage& event);
    void handleScreenPower(const ControlEventMessage& event);
    void handleAppList(const std::vector<RemoteAppSummary>& apps);
    void handleNotification(const ControlEventMessage& event);
    void handleTransferProgress(const ControlEventMessage& event);
    void handleFileDrop(const ControlEventMessage& event);
    std::optional<std::string> dragOutReceiver() const;

    // Proxy requests.
    void handleFirstWindowShown(const std::string& appKey, std::optional<std::uint32_t> windowID);
    const RemoteAppSummary* remoteAppNamed(const std::string& bundleID) const;

    // Windows.
    void handleWindowClosedByUser(std::uint32_t closedID);
    void bindWindow(std::uint32_t windowID, const std::string& appKey);
    void unbindWindow(std::uint32_t windowID, bool sendCloseToChild);
    void sendTopologySpec(const WindowTopologyItem& item, const std::string& appKey);
    void bindBundleID(const WindowTopologyItem& item);
    std::optional<WindowTopologyItem> pickPreferredPrimary(const std::vector<WindowTopologyItem>& candidates,
                                                           const std::string& bundleID) const;
    QImage resolveCompositedIcon(const WindowTopologyItem& item);
    std::string displayWindowTitle(const WindowTopologyItem& item) const;
    std::optional<std::string> popoverAppKey(const WindowTopologyItem& item) const;
    bool anyWindowMapsTo(const std::string& bundleID, bool skipLocallyClosed = false) const;
    bool anyWindowBoundTo(const std::string& appKey) const;
    void dropBundleOfVanished(std::uint32_t windowID);
    void startKeyframeNudges(std::uint32_t windowID);
    void nudgeKeyframe(std::uint32_t windowID) const;
    void runEarlyFallback(std::uint32_t windowID);
    double nowSeconds() const;
    QImage fullDesktopIcon();

    const std::string id_;
    const std::int64_t sessionIndex_;
    RemotePeerSessionServices services_;
    std::shared_ptr<QuorviBridge> bridge_;
    std::shared_ptr<AudioStreamPlayerApi> audioPlayer_;
    RemotePeerSessionCallbacks callbacks_;

    std::string alias_;
    std::string target_;
    std::uint16_t port_ = 0;
    RemoteSessionPhase phase_{};
    std::optional<SteadyTime> connectingStartedAt_;
    std::string linkBadge_;
    std::string statusMessage_;
    std::optional<StreamNetworkTier> lastLinkTier_;
    std::uint32_t lastLinkRTT_ = 0;
    std::string remoteHostName_;
    std::string remotePeerOS_;
    HostScreenPowerSnapshot hostScreenPower_{};
    std::vector<RemoteAppSummary> remoteApps_;
    std::int64_t openWindowCount_ = 0;
    StreamQualityMode qualityMode_ = StreamQualityMode::auto_;
    bool preferHEVC_ = true;
    std::map<std::uint32_t, VideoStreamTelemetry> latestVideoTelemetryByWindow_;
    bool isAudioMuted_ = false;
    bool muteHostSpeakers_ = true;
    bool autoOpenFullDesktopOnConnect_ = false;
    bool lastConnectUsedEmptyPassword_ = false;
    std::string passwordUsed_;
    // The trusted peers' ids when the attempt began.
    std::set<std::string> trustedAtConnect_;
    bool showDebugHUD_ = false;
    bool isWanMode_ = false;
    std::map<std::uint32_t, WindowTopologyItem> knownWindows_;
    std::set<std::uint32_t> locallyClosedWindows_;
    std::map<std::string, QImage> compositedIcons_;
    // Badged pictures of the windows' own icon texts (by the text's hash), so a topology that names
    // the same icons again decodes nothing; emptied when full.
    std::map<std::size_t, QImage> windowIconCache_;
    std::set<std::string> openedBundleIDs_;
    std::map<std::uint32_t, std::string> windowToBundleID_;
    std::map<std::uint32_t, std::string> windowToDockKey_;
    std::map<std::string, std::uint32_t> primaryWindowByBundleID_;
    std::optional<std::string> lastOpenedBundleID_;
    std::map<std::string, double> lastOpenedAtByBundleID_;
    std::map<std::string, double> pendingActivationUntilByAppKey_;
    std::optional<std::string> activeDragSourceAppKey_;
    std::map<std::uint32_t, TimerHandle> earlyFallbackTasks_;
    std::int64_t nextCascadeSlot_ = 0;
};

}  // namespace quorvi::app

// Recording stand-ins of the neighbours the central store calls, all writing into one CallLog.
// Used by the tests and, until the real managers exist, by the application itself.
#pragma once

#include "app/client/RemotePeerSessionApi.hpp"
#include "app/client/session/AudioStreamPlayerApi.hpp"
#include "app/proxy/ProxyRouteTable.hpp"
#include "app/store/StoreNeighbours.hpp"
#include "app/testing/fakes/CallLog.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvi::app {

class FakeInputInjector final : public InputInjectorApi {
public:
    explicit FakeInputInjector(CallLog& log) : log_(log) {}
    // Records each call and hands it on to `real`, which then does the work and answers (the test
    // hook's view of a real injector); its handlers are installed there too.
    void forwardTo(InputInjectorApi& real) { real_ = &real; }
    void setSilentMode(bool enabled) override;
    void setHoverCursorSync(bool enabled) override;
    void setVirtualDisplayID(std::uint32_t displayID) override;
    void setContentInset(std::uint32_t windowID, double insetX, double insetY) override;
    void setMobileViewportTarget(bool onlyMobileWindow, std::uint32_t targetWindowID) override;
    void setAuthorizedWindows(std::vector<std::uint32_t> windowIDs) override;
    // Answers from a thread of its own, as the input queue would: posted when `pasteInjects`.
    void pasteDroppedFiles(std::uint32_t windowID, const std::vector<std::string>& files,
                           std::function<void(bool injected)> done) override;
    void setOnBeforeCloseWindow(std::function<void(std::uint32_t)> handler) override {
        keep(onBeforeCloseWindow, std::move(handler), &InputInjectorApi::setOnBeforeCloseWindow);
    }
    void setOnDebugLog(std::function<void(const std::string&)> handler) override {
        keep(onDebugLog, std::move(handler), &InputInjectorApi::setOnDebugLog);
    }
    void setOnCursorKindChanged(std::function<void(const std::string&)> handler) override {
        keep(onCursorKindChanged, std::move(handler), &InputInjectorApi::setOnCursorKindChanged);
    }
    void setOnWindowResized(std::function<void(std::uint32_t)> handler) override {
        keep(onWindowResized, std::move(handler), &InputInjectorApi::setOnWindowResized);
    }
    void setOnNormalWindowInteracted(std::function<void(std::uint32_t)> handler) override {
        keep(onNormalWindowInteracted, std::move(handler), &InputInjectorApi::setOnNormalWindowInteracted);
    }
    void setOnWindowLeftClickReleased(
        std::function<void(std::uint32_t, double, double, double, double)> handler) override {
        keep(onWindowLeftClickReleased, std::move(handler), &InputInjectorApi::setOnWindowLeftClickReleased);
    }
    void setOnDragOutFilesDetected(std::function<void(const std::vector<std::string>&)> handler) override {
        keep(onDragOutFilesDetected, std::move(handler), &InputInjectorApi::setOnDragOutFilesDetected);
    }

    bool pasteInjects = true;
    std::function<void(std::uint32_t)> onBeforeCloseWindow;
    std::function<void(const std::string&)> onDebugLog;
    std::function<void(const std::string&)> onCursorKindChanged;
    std::function<void(std::uint32_t)> onWindowResized;
    std::function<void(std::uint32_t)> onNormalWindowInteracted;
    std::function<void(std::uint32_t, double, double, double, double)> onWindowLeftClickReleased;
    std::function<void(const std::vector<std::string>&)> onDragOutFilesDetected;
    void handleControlEvent(const ControlEventMessage& event) override;

private:
    template <typename Handler>
    void keep(Handler& mine, Handler handler, void (InputInjectorApi::*install)(Handler)) {
        if (real_) (real_->*install)(handler);
        mine = std::move(handler);
    }

    CallLog& log_;
    InputInjectorApi* real_ = nullptr;
};

class FakeClipboardSyncManager final : public ClipboardSyncManagerApi {
public:
    explicit FakeClipboardSyncManager(CallLog& log) : log_(log) {}
    // Records each call and hands it on to `real`, which then does the work (the test hook's view
    // of the real manager); its handlers are installed there too.
    void forwardTo(ClipboardSyncManagerApi& real) { real_ = &real; }
    void setEnabled(bool enabled) override;
    bool isRunning() const override { return real_ ? real_->isRunning() : running_; }
    void checkLocalPasteboardIfChanged() override;
    void ignoreCurrentPasteboardChange(const std::vector<std::string>& files) override;
    void applyRemoteClipboardFiles(const std::vector<std::string>& files) override;
    void setOnSendText(std::function<void(const std::string&, const std::string&)> handler) override {
        if (real_) real_->setOnSendText(handler);
        onSendText = std::move(handler);
    }
    void setOnSendImage(
        std::function<void(const std::string&, const std::string&, std::span<const std::uint8_t>)> handler) override {
        if (real_) real_->setOnSendImage(handler);
        onSendImage = std::move(handler);
    }
    void setOnSendFiles(std::function<void(const std::vector<std::string>&)> handler) override {
        if (real_) real_->setOnSendFiles(handler);
        onSendFiles = std::move(handler);
    }
    void setOnStatusLog(std::function<void(const std::string&)> handler) override {
        if (real_) real_->setOnStatusLog(handler);
        onStatusLog = std::move(handler);
    }

    std::function<void(const std::string&, const std::string&)> onSendText;
    std::function<void(const std::string&, const std::string&, std::span<const std::uint8_t>)> onSendImage;
    std::function<void(const std::vector<std::string>&)> onSendFiles;
    std::function<void(const std::string&)> onStatusLog;
    void start() override;
    void stop() override;
    void applyRemoteClipboard(const std::string& hash, std::int32_t clipKind, const std::optional<std::string>& text,
                              const std::optional<std::string>& mimeType,
                              const std::optional<std::string>& imageBase64) override;

private:
    CallLog& log_;
    bool running_ = false;
    ClipboardSyncManagerApi* real_ = nullptr;
};

class FakeNotificationBadgeMonitor final : public NotificationBadgeMonitorApi {
public:
    explicit FakeNotificationBadgeMonitor(CallLog& log) : log_(log) {}
    // Records each call and hands it on to `real`, which then does the work (the test hook's view
    // of the real monitor); its handlers are installed there too.
    void forwardTo(NotificationBadgeMonitorApi& real) { real_ = &real; }
    void setEnabled(bool enabled) override;
    void setOnNotification(std::function<void(const std::string&, const std::string&, const std::string&,
                                              const std::string&)> handler) override {
        if (real_) real_->setOnNotification(handler);
        onNotification = std::move(handler);
    }
    void setOnBadgeChanged(std::function<void(const std::string&, const std::string&)> handler) override {
        if (real_) real_->setOnBadgeChanged(handler);
        onBadgeChanged = std::move(handler);
    }

    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)> onNotification;
    std::function<void(const std::string&, const std::string&)> onBadgeChanged;
    void start() override;
    void stop() override;
    void updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps) override;

private:
    CallLog& log_;
    NotificationBadgeMonitorApi* real_ = nullptr;
};

class FakeClientNotificationManager final : public ClientNotificationManagerApi {
public:
    explicit FakeClientNotificationManager(CallLog& log) : log_(log) {}
    void setEnabled(bool enabled) override;
    void setOnNotificationClicked(ClickHandler handler) override { onNotificationClicked = std::move(handler); }
    std::optional<PendingClick> takePendingClick() override { return std::exchange(pendingClick, std::nullopt); }

    ClickHandler onNotificationClicked;
    // A click the test plants before the store exists.
    std::optional<PendingClick> pendingClick;
    void presentRemoteNotification(const std::string& bundleID, const std::string& appName,
                                   const std::string& rawAppName, const std::string& title, const std::string& subtitle,
                                   const std::string& body, const std::optional<std::string>& iconPNG) override;

private:
    CallLog& log_;
};

class FakeMultiWindowCaptureManager final : public MultiWindowCaptureManagerApi {
public:
    explicit FakeMultiWindowCaptureManager(CallLog& log) : log_(log) {}
    // Every call, still recorded, then goes on to `real`; the handlers are set on it too.
    void forwardTo(MultiWindowCaptureManagerApi& real) { real_ = &real; }
    // Wraps the frame handler on its way to the real manager (set before the handler is).
    void setFrameHandlerWrapper(std::function<EncodedFrameHandler(EncodedFrameHandler)> wrapper) {
        frameWrapper_ = std::move(wrapper);
    }
    void setDynamicResolutionEnabled(bool enabled) override;
    void setTargetFPS(std::int64_t fps) override;
    void setNetworkTier(StreamNetworkTier tier) override;
    void setLinkRTTMs(std::uint32_t rttMs) override;
    bool useVirtualDisplayMode() const override { return real_ ? real_->useVirtualDisplayMode() : useVirtualDisplayMode_; }
    void setUseVirtualDisplayMode(bool enabled) override;
    void setRelocationPaused(bool paused) override;
    void syncAppWindows(bool forcePublish) override;
    void setOnEncodedFrame(EncodedFrameHandler handler) override;
    void setOnEncodedAudio(EncodedAudioHandler handler) override;
    void setOnTopologyChanged(std::function<void(const std::vector<WindowTopologyItem>&)> handler) override;
    void setOnStatus(std::function<void(const std::string&)> handler) override;
    void setOnWindowContentInset(std::function<void(std::uint32_t, double, double)> handler) override;
    void setVirtualDisplayManager(VirtualDisplayManagerApi* manager) override;
    void notifyWindowResized(std::uint32_t windowID) override;
    void requestKeyframe(std::uint32_t windowID) override;
    void notifyWindowLeftClickReleased(std::uint32_t windowID, double relX, double relY, double windowWidth,
                                       double windowHeight) override;
    void setLastInteractedWindowID(std::uint32_t windowID) override;
    std::uint64_t interactionSeq() const override { return real_ ? real_->interactionSeq() : interactionSeq_; }
    void setInteractionSeq(std::uint64_t seq) override;
    void schedulePostInteractionSync() override;
    void onMobileViewportTargetReceived(bool enabled, std::uint32_t targetWindowID) override;

    EncodedFrameHandler onEncodedFrame;
    EncodedAudioHandler onEncodedAudio;
    std::function<void(const std::vector<WindowTopologyItem>&)> onTopologyChanged;
    std::function<void(const std::string&)> onStatus;
    std::function<void(std::uint32_t, double, double)> onWindowContentInset;
    VirtualDisplayManagerApi* virtualDisplayManager = nullptr;
    void setClientQuality(const ClientStreamQualityConfig& quality) override;
    void handleCongestion(std::uint32_t windowID) override;
    void requestAllKeyframes() override;
    void focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) override;
    void addSharedApp(const std::string& bundleID) override;
    void stopWindow(std::uint32_t windowID) override;
    void stopAll() override;

private:
    CallLog& log_;
    MultiWindowCaptureManagerApi* real_ = nullptr;
    std::function<EncodedFrameHandler(EncodedFrameHandler)> frameWrapper_;
    bool useVirtualDisplayMode_ = false;
    std::uint64_t interactionSeq_ = 0;
};

// Saved devices planted by the test, matched by sanitized target; the presence map follows the
// probe results it is given.
class FakeDeviceBookStore final : public DeviceBookStoreApi {
public:
    explicit FakeDeviceBookStore(CallLog& log) : log_(log) {}
    std::optional<SavedDeviceMatch> findMatchingDevice(const std::string& target) override;
    std::vector<ManagedRemoteDevice> devices() const override { return devices_; }
    std::map<std::string, DeviceOnlineState> presenceByID() const override { return presence_; }
    void syncFromTrustedPeers(const std::vector<TrustedPeerModel>& peers) override;
    void applyProbeResults(const std::vector<DeviceProbeResultModel>& results) override;
    // Calls are logged without passwords: "password=set" or "password=none".
    ManagedRemoteDevice addOrUpdateDevice(const ManagedDeviceUpdate& update) override;
    ManagedRemoteDevice recordConnectedHost(const ConnectedHostRecord& record) override;
    void removeDevice(const std::string& id) override;
    void toggleFavorite(const std::string& id) override;
    std::shared_ptr<void> observe(DeviceBookObserver observer) override { return observers_.add(std::move(observer)); }

    // The stored device of the id, if any.
    std::optional<ManagedRemoteDevice> device(const std::string& id) const;
    void plant(ManagedRemoteDevice device);
    void plant(std::string target, std::string id, std::string savedPassword);
    void setPresence(const std::string& id, DeviceOnlineState state) {
        presence_[id] = state;
        observers_.notify(DeviceBookChange::presence);
    }

private:
    CallLog& log_;
    std::vector<ManagedRemoteDevice> devices_;
    std::map<std::string, DeviceOnlineState> presence_;
    std::int64_t nextID_ = 0;
    DeviceBookObservers observers_;
};

class FakeHostAudioStreamer final : public HostAudioStreamerApi {
public:
    explicit FakeHostAudioStreamer(CallLog& log) : log_(log) {}
    void updatePreferences(bool enabled, bool muteHost) override;
    void stopSynchronously() override;

private:
    CallLog& log_;
};

// Fitted windows and pending restores are what the test plants and what the store asks for; a
// fit completes at once and leaves a record of the target.
class FakeMobileViewportCoordinator final : public MobileViewportCoordinatorApi {
public:
    explicit FakeMobileViewportCoordinator(CallLog& log) : log_(log) {}
    void restoreAll(bool destroyMobileVirtualDisplay) override;
    const std::optional<MobileViewportSpec>& activeSpec() const override { return spec; }
    void setActiveSpec(std::optional<MobileViewportSpec> value) override { spec = std::move(value); }
    void cancelDisconnectGraceRestore() override;
    void scheduleDisconnectGraceRestore(std::uint32_t seconds, bool keepDesktopVirtualDisplay,
                                        std::function<void()> onRestored) override;
    MobileZoomBook& zoomBook() override { return zoomBook_; }
    std::filesystem::path zoomBookURL() const override { return zoomBookFile; }
    std::vector<std::uint32_t> placedWindowIDs() const override { return {placedWindows.begin(), placedWindows.end()}; }
    bool hasPlacedRecord(std::uint32_t windowID) const override { return placedWindows.contains(windowID); }
    bool restorePlacedWindow(std::uint32_t windowID) override;
    void saveLedger() override;
    bool hasPendingSwitchRestore(std::uint32_t windowID) const override { return pendingRestores.contains(windowID); }
    void cancelSwitchRestore(std::uint32_t windowID) override;
    void scheduleDebouncedSwitchRestore(std::uint32_t windowID, Duration delay) override;
    void fitTargetWindow(const MobileViewportSpec& spec, const std::optional<MobileViewportSpec>& previous,
                         std::int32_t fontZoomDelta, std::function<void()> done) override;
    void fitNewlyAdoptedWindowIfNeeded(std::uint32_t windowID, std::function<void()> done) override;
    void setOnWindowFitted(std::function<void(std::uint32_t)> handler) override { onWindowFitted = std::move(handler); }

    // What the test sets: what the client asked for and the windows fitted for it.
    std::optional<MobileViewportSpec> spec;
    std::set<std::uint32_t> placedWindows;
    // Pending restores by window id, with their delay in milliseconds.
    std::map<std::uint32_t, std::int64_t> pendingRestores;
    std::filesystem::path zoomBookFile;
    std::function<void(std::uint32_t)> onWindowFitted;
    // The completion of the last scheduled grace restore, for the test to run.
    std::function<void()> graceRestored;

private:
    CallLog& log_;
    MobileZoomBook zoomBook_;
};

// A catalogue of two running applications with windows, one installed-only application when
// asked, and the full-desktop entry; the test may replace the running list. Forwarding to a real
// catalog, it records the calls and answers with the real list.
class FakeHostAppLibraryCatalog final : public HostAppLibraryCatalogApi {
public:
    explicit FakeHostAppLibraryCatalog(CallLog& log);
    void forwardTo(HostAppLibraryCatalogApi& real) { real_ = &real; }
    std::vector<RemoteAppSummary> buildAppList(bool includeInstalled, std::uint32_t virtualDisplayID) override;
    void openNewWindow(const std::string& bundleID, std::int32_t pid) override;
    void closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) override;
    void quitApplication(const std::string& bundleID, std::int32_t pid, bool force) override;

    std::vector<RemoteAppSummary> running;

private:
    CallLog& log_;
    HostAppLibraryCatalogApi* real_ = nullptr;
};

class FakeDockProxyManager final : public DockProxyManagerApi {
public:
    explicit FakeDockProxyManager(CallLog& log) : log_(log) {}
    void terminateAll() override;
    void setOnFocusAppRequested(std::function<void(const std::string&)> handler) override {
        onFocusAppRequested = std::move(handler);
    }
    void setOnCloseAppRequested(std::function<void(const std::string&)> handler) override {
        onCloseAppRequested = std::move(handler);
    }
    void setOnProxyConnected(std::function<void(const std::string&)> handler) override {
        onProxyConnected = std::move(handler);
    }
    void setOnProxyControlMessage(std::function<void(const std::string&, const ProxyToParentControl&)> handler) override {
        onProxyControlMessage = std::move(handler);
    }
    std::optional<PendingActivationTransfer> pendingActivationTransfer() const override { return pendingTransfer; }
    void performActivationTransfer(const std::string& appKey, std::uint32_t windowID) override;
    void clearPendingActivationTransfer() override;
    void noteParentResignedActive() override;

    std::function<void(const std::string&)> onFocusAppRequested;
    std::function<void(const std::string&)> onCloseAppRequested;
    std::function<void(const std::string&)> onProxyConnected;
    std::function<void(const std::string&, const ProxyToParentControl&)> onProxyControlMessage;
    std::optional<PendingActivationTransfer> pendingTransfer;
    void updateBadge(const std::string& appKey, const std::string& badgeText) override;

    // The real table (it has no sockets); the proxies' side is the test's channels.
    DockProxyIPCServerApi& ipcServer() override { return table; }
    bool ensureDockIcon(const std::string& appKey, const std::string& title, const QImage& compositedIcon) override;
    void updateTitle(const std::string& title, const std::string& appKey) override;
    void updateIcon(const QImage& icon, const std::string& appKey) override;
    void noteWindowBound(std::uint32_t windowID, const std::string& appKey) override;
    void noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) override;
    const std::map<std::string, std::set<std::uint32_t>>& activeWindowsByAppKey() const override {
        return activeWindows;
    }
    bool hasRunningProxy(const std::string& appKey) const override;
    bool isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const override;
    void activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                          bool retryUntilFrontmost) override;
    void removeDockIcon(const std::string& appKey) override;

    ProxyRouteTable table;
    // ensureDockIcon's answer; the app keys whose proxy runs (ensureDockIcon adds, removeDockIcon
    // takes away); whether the application or one of those proxies is frontmost.
    bool ensureSucceeds = true;
    std::set<std::string> runningProxies;
    bool frontmost = false;
    std::map<std::string, std::set<std::uint32_t>> activeWindows;

private:
    CallLog& log_;
};

// A virtual display that exists once ensured (with `ensureFails` it never does), is ready at
// once unless `neverReady`, and serves a mobile viewport when the test says so.
class FakeVirtualDisplayManager final : public VirtualDisplayManagerApi {
public:
    explicit FakeVirtualDisplayManager(CallLog& log) : log_(log) {}
    bool ensureVirtualDisplay() override;
    void ensureVirtualDisplayReady(double timeoutSeconds, std::function<void(bool ready)> done) override;
    void destroyVirtualDisplay() override;
    void restoreWindows() override;
    std::uint32_t displayID() const override { return displayID_; }
    bool hasVirtualDisplayObject() const override { return displayID_ != 0; }
    bool isMobileViewportActive() const override { return mobileViewportActive; }
    void setOnDisplayIDChanged(std::function<void(std::uint32_t)> handler) override {
        onDisplayIDChanged = std::move(handler);
    }
    // Frames count as on the display when they lie within `displayBounds` while there is one; a
    // move puts a window there unless `movesFail`.
    bool isWindowOnVirtualDisplay(const platform::Rect& frame) override;
    bool moveWindowToVirtualDisplay(std::int32_t pid, std::uint32_t windowID, const platform::Rect& currentFrame) override;

    std::function<void(std::uint32_t)> onDisplayIDChanged;
    platform::Rect displayBounds{1920, 0, 1920, 1200};
    bool movesFail = false;

    bool ensureFails = false;
    bool neverReady = false;
    bool mobileViewportActive = false;

private:
    CallLog& log_;
    std::uint32_t displayID_ = 0;
};

class FakeAppUpdater final : public AppUpdaterApi {
public:
    explicit FakeAppUpdater(CallLog& log) : log_(log) {}
    void setCoordURLProvider(std::function<std::string()> provider) override;
    void setOnLog(std::function<void(const std::string& text)> onLog) override;
    void setOnPrepareForRelaunch(std::function<void()> prepare) override;
    void setShowingUpdateSheet(bool showing) override;
    bool showingUpdateSheet() const override { return showingUpdateSheet_; }
    std::optional<ReleaseUpdateInfo> releaseInfo() const override { return releaseInfo_; }
    [[nodiscard]] std::shared_ptr<void> observe(std::function<void()> observer) override {
        return observers_.add(std::move(observer));
    }
    void startScheduledChecks() override;
    UpdateCheckPolicy policy() const override { return policy_; }
    void setPolicy(UpdateCheckPolicy policy) override;
    UpdateChannel channel() const override { return channel_; }
    // A different channel forgets the release and records the check it starts.
    void setChannel(UpdateChannel channel) override;
    bool isChecking() const override { return isChecking_; }
    std::string statusSummary() const override { return statusSummary_; }
    // Records the call; the check runs until the test ends it with finishCheck (none starts while
    // one runs).
    void checkForUpdates(bool manual, bool suppressPopup) override;
    // A release check answered (or its answer was cleared); the observers hear of it.
    void setReleaseInfo(std::optional<ReleaseUpdateInfo> info);
    void setStatusSummary(std::string summary);
    // The running check ends with `info` and `summary`.
    void finishCheck(std::optional<ReleaseUpdateInfo> info, std::string summary);

    // What the store installed.
    std::function<std::string()> coordURLProvider;
    std::function<void(const std::string&)> onLog;
    std::function<void()> onPrepareForRelaunch;

private:
    CallLog& log_;
    bool showingUpdateSheet_ = false;
    std::optional<ReleaseUpdateInfo> releaseInfo_;
    UpdateCheckPolicy policy_ = UpdateCheckPolicy::launchAndDaily;
    UpdateChannel channel_ = UpdateChannel::stable;
    bool isChecking_ = false;
    std::string statusSummary_;
    AppUpdaterObservers observers_;
};

class FakeCommunityFeedManager final : public CommunityFeedManagerApi {
public:
    explicit FakeCommunityFeedManager(CallLog& log) : log_(log) {}
    void setCoordURLProvider(std::function<std::string()> provider) override;
    void startScheduledRefresh() override;

    std::function<std::string()> coordURLProvider;

private:
    CallLog& log_;
};

// A client session whose phase and window count the test sets, over a bridge of its own or none
// (the application's stand-in reaches no core). Connecting only records the call (the password
// is kept, never logged); the test fires the callbacks the store installed.
class FakeRemotePeerSession final : public RemotePeerSessionApi {
public:
    FakeRemotePeerSession(CallLog& log, RemotePeerSessionInit init, std::shared_ptr<QuorviBridge> bridge)
        : log_(log), init_(std::move(init)), bridge_(std::move(bridge)) {}
    FakeRemotePeerSession(CallLog& log, std::string id, std::shared_ptr<QuorviBridge> bridge)
        : FakeRemotePeerSession(log, RemotePeerSessionInit{.id = std::move(id)}, std::move(bridge)) {}
    const std::string& id() const override { return init_.id; }
    RemoteSessionPhase phase() const override { return phase_; }
    std::int64_t openWindowCount() const override { return openWindowCount_; }
    QuorviBridge* bridge() override { return bridge_.get(); }
    const std::string& alias() const override { return init_.alias; }
    void setAlias(std::string alias) override { init_.alias = std::move(alias); }
    const std::string& target() const override { return init_.target; }
    void setTarget(std::string target) override { init_.target = std::move(target); }
    std::uint16_t port() const override { return init_.port; }
    void setPort(std::uint16_t port) override { init_.port = port; }
    void setCallbacks(RemotePeerSessionCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
    void connect(const std::string& password, bool autoOpenDesktop) override;
    const std::string& passwordUsed() const override { return passwordUsed_; }
    std::vector<RemoteAppSummary> remoteApps() const override { return remoteApps_; }
    std::optional<VideoStreamTelemetry> primaryVideoTelemetry() const override { return telemetry_; }
    void disconnect() override;
    void refreshLocalizedStrings() override;
    void applyStreamQuality(StreamQualityMode mode, bool preferHEVC) override;
    void setShowDebugHUD(bool shown) override;
    void broadcastDebugHUD(bool shown) override;
    void setQualityMode(StreamQualityMode mode) override;
    StreamQualityMode qualityMode() const override { return qualityMode_; }
    void handleProxyConnected(const std::string& appKey) override;
    void handleProxyControlMessage(const std::string& appKey, const ProxyToParentControl& message) override;
    std::vector<std::string> openedBundleIDs() const override { return openedBundleIDs_; }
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
    void setPhase(RemoteSessionPhase phase) override;
    void notifyStateMutated() override;

    void setStatusMessage(std::string text) { statusMessage_ = std::move(text); }
    void setLinkBadge(std::string badge) { linkBadge_ = std::move(badge); }
    void setConnectingStartedAt(std::optional<SteadyTime> at) { connectingStartedAt_ = at; }
    void setCompositedIcon(const std::string& bundleID, QImage icon) { icons_[bundleID] = std::move(icon); }
    void setOpenedBundleIDs(std::vector<std::string> ids) { openedBundleIDs_ = std::move(ids); }
    void setRemoteApps(std::vector<RemoteAppSummary> apps) { remoteApps_ = std::move(apps); }

    void setOpenWindowCount(std::int64_t count) { openWindowCount_ = count; }
    void setPrimaryVideoTelemetry(std::optional<VideoStreamTelemetry> telemetry) { telemetry_ = std::move(telemetry); }
    const RemotePeerSessionInit& init() const { return init_; }
    const RemotePeerSessionCallbacks& callbacks() const { return callbacks_; }

private:
    void record(const std::string& call);
    CallLog& log_;
    RemotePeerSessionInit init_;
    std::shared_ptr<QuorviBridge> bridge_;
    RemotePeerSessionCallbacks callbacks_;
    RemoteSessionPhase phase_;
    std::int64_t openWindowCount_ = 0;
    std::vector<std::string> openedBundleIDs_;
    std::string passwordUsed_;
    std::optional<VideoStreamTelemetry> telemetry_;
    StreamQualityMode qualityMode_ = StreamQualityMode::auto_;
    std::vector<RemoteAppSummary> remoteApps_;
    std::string statusMessage_;
    std::string linkBadge_;
    std::optional<SteadyTime> connectingStartedAt_;
    bool isAudioMuted_ = false;
    bool muteHostSpeakers_ = true;
    std::map<std::string, QImage> icons_;
};

// A player of a host's audio that plays nothing: packets are dropped unrecorded (a stream would
// fill the log), mute changes and stops are recorded.
class FakeAudioStreamPlayer final : public AudioStreamPlayerApi {
public:
    explicit FakeAudioStreamPlayer(CallLog& log) : log_(log) {}
    void enqueue(EncodedAudioPacket) override {}
    void setMuted(bool muted) override;
    void stop() override;

private:
    CallLog& log_;
};

// All of them over one log.
struct FakeNeighbours {
    CallLog log;
    FakeAppUpdater updater{log};
    FakeCommunityFeedManager communityFeed{log};
    FakeInputInjector inputInjector{log};
    FakeClipboardSyncManager clipboardSync{log};
    FakeNotificationBadgeMonitor notificationMonitor{log};
    FakeClientNotificationManager clientNotificationManager{log};
    FakeMultiWindowCaptureManager captureManager{log};
    FakeDeviceBookStore deviceBook{log};
    FakeHostAudioStreamer audioStreamer{log};
    FakeVirtualDisplayManager virtualDisplayManager{log};
    FakeMobileViewportCoordinator mobileViewportCoordinator{log};
    FakeDockProxyManager dockProxyManager{log};
    FakeHostAppLibraryCatalog hostAppLibrary{log};

    // The real managers that take a stand-in's place; the others stay stand-ins.
    struct Real {
        DeviceBookStoreApi* deviceBook = nullptr;
        InputInjectorApi* inputInjector = nullptr;
        ClipboardSyncManagerApi* clipboardSync = nullptr;
        NotificationBadgeMonitorApi* notificationMonitor = nullptr;
        ClientNotificationManagerApi* clientNotificationManager = nullptr;
        MultiWindowCaptureManagerApi* captureManager = nullptr;
        DockProxyManagerApi* dockProxyManager = nullptr;
        HostAudioStreamerApi* audioStreamer = nullptr;
        MobileViewportCoordinatorApi* mobileViewportCoordinator = nullptr;
        VirtualDisplayManagerApi* virtualDisplayManager = nullptr;
    };
    // Every stand-in, as the store takes its neighbours.
    StoreNeighbours apis() { return apis(Real{}); }
    // The same with the real managers of `real` in their places.
    StoreNeighbours apis(const Real& real);
    // Drops every forwarder the store installed (some hold a bridge, which then goes).
    void releaseHandlers();
    // A session as the store asks for one: over a bridge of its own on `core`, or with none.
    // Each one made stays listed by id while its owner keeps it.
    std::shared_ptr<RemotePeerSessionApi> makeSession(const RemotePeerSessionInit& init, const CoreApi* core);
    std::map<std::string, std::weak_ptr<FakeRemotePeerSession>> madeSessions;
};

}  // namespace quorvi::app

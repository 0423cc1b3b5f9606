// The application's central store: one object on the main thread holding the core bridges, the
// state of the host and of the application, the user's settings and this device's identity.
//
// Every assignment of a published field goes through its setter: the value is stored, changed()
// is emitted, then the field's observer runs (persisting a setting, telling a manager), whether or
// not the value differs; only the status line compares. Settings are read once at construction
// without running observers. Core callbacks reach the store only through the main thread.
#pragma once

#include "app/bridge/CoreApi.hpp"
#include "app/bridge/QuorviBridge.hpp"
#include "app/bridge/models/IdentityModels.hpp"
#include "app/bridge/models/ControlEventMessage.hpp"
#include "app/bridge/models/LinkDiagReportModel.hpp"
#include "app/capture/StreamNetworkTier.hpp"
#include "app/capture/StreamQualityMode.hpp"
#include "app/client/RemotePeerSessionApi.hpp"
#include "app/client/VideoStreamTelemetry.hpp"
#include "app/platform/FileReveal.hpp"
#include "app/platform/HostPermissions.hpp"
#include "app/platform/Pasteboard.hpp"
#include "app/services/AppSettings.hpp"
#include "app/store/AppStateFields.hpp"
#include "app/services/LaunchAtLoginManager.hpp"
#include "app/store/MobileViewportRequest.hpp"
#include "app/services/PasswordVault.hpp"
#include "app/services/QuorviLogLevel.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/services/SettingsStore.hpp"
#include "app/store/SidebarTab.hpp"
#include "app/services/SleepPreventer.hpp"
#include "app/store/StoreNeighbours.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

class MainPanelCoordinator;

// Client sessions by session id (the saved device's id).
using SessionMap = std::map<std::string, std::shared_ptr<RemotePeerSessionApi>>;
// Link diagnosis results by device id.
using DiagReportMap = std::map<std::string, LinkDiagReportModel>;
using DiagTelemetryMap = std::map<std::string, VideoStreamTelemetry>;
using DiagCheckedAtMap = std::map<std::string, WallTime>;

class AppState final : public QObject {
    Q_OBJECT

public:
    enum class Field {
#define QUORVI_FIELD_ENUM(name, Name, Type, secret) name,
        QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_ENUM)
#undef QUORVI_FIELD_ENUM
            logEntries,
    };

    static constexpr std::uint16_t kDefaultHostPort = 39481;
    static constexpr std::size_t kLogMirrorCap = 400;
    static constexpr const char* kNoHostNameDeviceName = "Quorvi-Mac";
    static constexpr const char* kUnformattedDeviceCode = "--- --- ---";
    // The clipboard type that tells clipboard managers a text is a secret ("secret").
    static constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";

    // The built-in WAN settings (deployment configuration; the relay token is empty unless the
    // build was given one).
    struct WanDefaults {
        std::string coordURL;
        std::string relayURL;
        std::string relayAuthToken;
    };

    // Everything the store uses that lives outside it. The references must outlive the store.
    struct Services {
        const CoreApi& core;
        QuorviLogger& logger;
        Executor& mainThread;
        Timers& timers;
        SettingsStore& settings;
        PasswordVault& passwords;
        SleepPreventer& sleepPreventer;
        LaunchAtLoginManager& launchAtLogin;
        platform::HostPermissions& permissions;
        platform::Pasteboard& pasteboard;
        StoreNeighbours neighbours;
        // Whether the user can see the application: it is active, or one of its windows is
        // visible. The presence timer's online probe runs only then.
        std::function<bool()> userCanSeeApplication;
        // Ends every sheet attached to one of the application's windows (the windows stay).
        std::function<void()> closeAttachedSheets;
        WanDefaults wanDefaults;
        // The version as built ("0.1.0" or "v0.1.0").
        std::string version;
        // The computer's host name; empty when the system gives none. Read for each bridge.
        std::function<std::string()> hostName;
        // A uniform draw from 0 to 999,999 from the system's secure random source.
        std::function<std::uint32_t()> drawPIN;
        // The folder the core receives files into; a dropped file is taken only from inside it.
        std::filesystem::path inboxDir;
        // Starts a new instance of the application that takes over once this process is gone,
        // and ends this process shortly after (the relaunch of the permission guide).
        std::function<void()> relaunchProcess;
        // Makes the client session of a saved device.
        std::function<std::shared_ptr<RemotePeerSessionApi>(const RemotePeerSessionInit&)> makeSession;
        // The operating system's name and version, as the diagnostic report shows it.
        std::function<std::string()> systemVersion;
        // The active displays in one line (QuorviLogger::describeActiveDisplays).
        std::function<std::string()> describeDisplays;
        platform::FileReveal& fileReveal;
        // The help on hosting that the permission guide opens where the display decides the
        // permissions (the README); empty or missing: none to open.
        std::filesystem::path hostingHelpFile = {};
    };

    // Builds the store in its fixed order. Fails (nothing returned, the reason in `error`) only
    // when the core makes no runtime.
    static std::unique_ptr<AppState> create(Services services, std::string* error = nullptr);
    ~AppState() override;

    // Getters and setters of the published fields.
#define QUORVI_FIELD_ACCESS(name, Name, Type, secret)  \
    const Type& name() const { return name##_; }       \
    void set##Name(Type value);
    QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_ACCESS)
#undef QUORVI_FIELD_ACCESS

    const std::deque<QuorviLogEntry>& logEntries() const { return logEntries_; }
    // The timers the store and its sheets wait on.
    Timers& timers() const { return services_.timers; }

    // Plain fields.
    bool clientRequestedAudioEnabled() const { return clientRequestedAudioEnabled_; }
    const std::optional<bool>& clientRequestedMuteHost() const { return clientRequestedMuteHost_; }
    void setClientRequestedMuteHost(std::optional<bool> value) { clientRequestedMuteHost_ = value; }
    const std::string& rawCoordStatus() const { return rawCoordStatus_; }
    bool clientRequestedAudio() const { return clientRequestedAudioEnabled_; }
    const std::optional<StreamNetworkTier>& lastHostLinkTier() const { return lastHostLinkTier_; }
    std::uint32_t lastHostLinkRTT() const { return lastHostLinkRTT_; }
    // Received files waiting to be pasted, by window id (paths); key 0 holds clipboard files.
    const std::map<std::uint32_t, std::vector<std::string>>& pendingDroppedFiles() const { return pendingDroppedFiles_; }

    QuorviBridge& hostBridge() { return *hostBridge_; }
    QuorviBridge& probeBridge() { return *probeBridge_; }
    QuorviBridge& diagBridge() { return *diagBridge_; }
    DeviceBookStoreApi& deviceBook() { return services_.neighbours.deviceBook; }
    const DeviceBookStoreApi& deviceBook() const { return services_.neighbours.deviceBook; }
    DockProxyManagerApi& dockProxyManager() { return services_.neighbours.dockProxyManager; }
    AppUpdaterApi& updater() { return services_.neighbours.updater; }
    // The version as built ("0.1.0" or "v0.1.0").
    const std::string& version() const { return services_.version; }
    const WanDefaults& wanDefaults() const { return services_.wanDefaults; }

    // Derived properties.
    // The connected and connecting sessions in the shown order.
    std::vector<std::shared_ptr<RemotePeerSessionApi>> connectedSessions() const;
    // The session whose progress the quick-connect card shows: connecting or failed.
    std::shared_ptr<RemotePeerSessionApi> quickStatusSession() const;
    std::int64_t connectedHostCount() const;
    std::int64_t onlineDeviceCount() const;
    std::int64_t totalOpenRemoteWindows() const;
    bool hasAllHostPermissions() const;
    std::string missingHostPermissionSummary() const;
    bool effectiveUseVirtualDisplay() const;
    bool diagIsRunningForSelected() const;

    // Login item: reads the manager's status into the two published flags.
    void refreshLaunchAtLoginStatus();
    // Turns the login item on or off and reports the outcome on the status line.
    void setLaunchAtLogin(bool enabled);

    // Each showing of the main panel: re-reads the permissions and the login-item state; the first
    // one also starts LAN discovery on the probe runtime with the 2 s presence timer, then the
    // updater's and the community feed's schedules.
    void handleMainPanelAppear();
    // The application became active: the permissions are read again.
    void handleApplicationDidBecomeActive();
    // Reads the permission flags from the system; a passing pre-flight also probes the content.
    void refreshPermission();
    // Probes the screen content: success grants screen capture; failure clears direct capture.
    void checkDirectCapturePermission();
    // Asks the core which saved devices are online; the answer reaches the device book.
    void probeAllSavedDevicesNow();
    // Re-renders the store's texts in the current language.
    void refreshLocalizedState();
    // The end of the application, in order: the host service stops, host audio stops, the client
    // sessions disconnect, the fitted windows come back and the virtual displays go, the dock
    // proxies end.
    void terminate();
    // The same before the process is replaced, synchronously: the sheets close, the windows
    // come back from the virtual display, which stays, and the settings and log are written out.
    void prepareForImmediateExit();

    static constexpr Duration kPresenceInterval = std::chrono::seconds(2);
    std::int64_t presenceTickCounter() const { return presenceTickCounter_; }
    bool didStartBackgroundServices() const { return didStartBackgroundServices_; }

    // This device's identity from the host runtime's snapshot: code, connection string, the
    // coordination status while hosting, the trust list (most recent first), and with
    // `syncWanFields` the five WAN fields.
    void refreshIdentitySnapshot(bool syncWanFields);
    // The WAN fields as the core takes them: URLs and token trimmed, the token always given.
    WanConfigModel currentWanConfigModel() const;
    // Saves the WAN fields into every runtime; the status line tells whether the core kept them.
    void saveWanSettings();
    // Removes the peer from the trust list; the status line tells whether it is gone.
    void revokeTrustedPeer(TrustedPeerModel peer);
    // Copy actions of the host card: the clipboard gets the device code, the invitation (code and
    // password), or the connection string (only while the core has one).
    void copyMyDeviceCode();
    void copyInvitationBundle();
    void copyMyHostTicket();
    // Clears the clipboard and puts the text on it; the clipboard sync does not send this change.
    void copyToPasteboard(const std::string& text);

    // Pushes the effective host-audio preferences to the audio streamer: on only when the user and
    // the client both want it; the client's mute wish, when it has one, over the user's setting.
    void syncHostAudioPreferences();
    // Brings window capture, input and the virtual display in line with the chosen capture scheme
    // and the current client; `reason` decides which status line the user sees.
    void reconcileEffectiveCaptureScheme(std::string_view reason);
    // A link-quality report of the host's client: the link flags, the capture tier, the badge.
    void handleLinkQuality(const ControlEventMessage& event);
    // The host bridge's control events reach the store on the main thread.
    void setupHostCallbacks();
    // Takes the shared windows back from the virtual display, which goes; relocation pauses until
    // the next reconciliation finds the virtual display in effect. The scheme stays as chosen.
    void returnWindowsToMainDisplay();

    // Connects the managers once (construction's last step): every event field gets its
    // forwarder, and the current settings are pushed in. Starts nothing.
    void setupSharedManagers();
    // The main panel's coordinator, made after the store: its activation hooks reach the dock
    // proxies, and focus requests tell it that a remote window is wanted. Must outlive the store.
    void attachMainPanelCoordinator(MainPanelCoordinator& coordinator);
    // A dock tile or a mirrored notification was clicked: brings the remote application or window
    // of "<session id>::<sub key>" to the front.
    void handleDockOrNotificationFocus(const std::string& compositeKey, const std::string& fallbackAppName,
                                       bool fromNotification);
    // A dock proxy quit: closes the windows of "<session id>::<sub key>".
    void handleDockClose(const std::string& compositeKey);

    // A mobile client's viewport request (read on the core's thread), acted on on the main thread.
    void handleMobileViewportRequest(const MobileViewportRequest& request);

    // Received files, batched per target so that a burst reaches the clipboard at once. A file
    // counts only when it resolves to a regular file inside the core's inbox.
    static constexpr Duration kDropBatchQuietPeriod = std::chrono::milliseconds(140);
    // How long a paste of dropped files holds the clipboard before the user's contents return.
    static constexpr Duration kDropPasteClipboardHold = std::chrono::milliseconds(1500);
    // A file a peer put on its clipboard (no target window).
    void enqueueClipboardFile(const std::string& path);
    // A file dropped onto one of this host's shared windows, pasted into it.
    void enqueueDroppedFileForPaste(std::uint32_t windowID, const std::string& path);

    // Client sessions (one per saved device, keyed by its id) and the ways to connect.
    static constexpr std::uint16_t kDefaultConnectPort = 39481;
    static constexpr const char* kDefaultGroupTag = "常用";
    // The device's session, made (and put first in the shown order) on its first use; an existing
    // one missing from the order goes back to its front.
    std::shared_ptr<RemotePeerSessionApi> ensureSession(const ManagedRemoteDevice& device);
    void connectDevice(const ManagedRemoteDevice& device, bool autoOpenDesktop);
    void connectFromQuickInput(bool autoOpenDesktop);
    void connectDiscoveredPeer(const DiscoveredPeer& peer, bool autoOpenDesktop);
    void disconnectSession(const std::string& id);
    void disconnectAllClientSessions();
    // Forgets the device: its session, its place in the order, its trust, its diagnosis results.
    void deleteManagedDevice(ManagedRemoteDevice device);

    // Link diagnosis of saved devices.
    // The devices in the Link Check rail's order: live session, online, favourite, last connected.
    std::vector<ManagedRemoteDevice> sortedDiagnosticDevices() const;
    std::optional<ManagedRemoteDevice> selectedDiagnosticDevice() const;
    bool isDeviceTrusted(const ManagedRemoteDevice& device) const;
    bool canDiagnoseWithoutPasswordPrompt(const ManagedRemoteDevice& device) const;
    void selectDeviceForDiagnostics(const ManagedRemoteDevice& device, bool autoStart);
    void startLinkDiagnostics(const std::optional<std::string>& explicitPassword);
    void cancelLinkDiagnostics();
    void applyDiagQualityOptimization(StreamQualityMode mode, bool preferHEVC);
    void purgeDiagnosticsCache(const std::string& deviceID);
    // A failed report whose error is the core's refusal of the access password.
    static bool isDiagPasswordFailure(const LinkDiagReportModel& report);
    std::int64_t diagRunToken() const { return diagRunToken_; }

    // Support: the diagnostic report on the clipboard, the log emptied, the log file shown.
    std::string diagnosticReportText() const;
    void copyDiagnosticLogs();
    void clearDiagnosticLogs();
    void revealLogFileInFinder();

    // Pushes the host's diagnosis snapshot (streams, frame rate, dynamic resolution, permissions)
    // to the core.
    void syncHostDiagState();

    // Host service control. The switch stops a running host, or begins a start: the safety
    // warning first (unless suppressed), then the permissions, then the start.
    void toggleHostService();
    void confirmAntiFraudWarning(bool dontShowAgain);
    void cancelAntiFraudWarning();
    // Starts now, or parks the start in the permission guide when a permission is missing.
    void continueStartHostAfterWarning();
    // Starts the host service now on `hostPort` with `hostPIN` (trimmed; blank: the core makes
    // one), without warning or dialogs. False when the core bound no port.
    bool startHost();
    // Stops the host service and tidies every host-side manager.
    void stopHostService();
    // Stops every shared stream after the client left; the host keeps running.
    void stopAllHostStreams();
    // A new access password (eight characters when strong, else six digits). A running host is
    // restarted with it, so the old one admits nobody from then on (a connected client is dropped).
    void regenerateHostPIN(bool strong);
    // One status text of the host runtime, on the main thread.
    void handleHostStatus(const std::string& text);
    // Sends the host's application list to the client and watches the listed applications.
    void pushHostAppListToClient(bool includeInstalled);

    // Host permissions. One re-check (the guide polls it); closes the guide and starts a waiting
    // host once everything is present.
    void pollPermissionsInGuideSheet(bool checkScreenCaptureKit);
    // The guide's re-check button: a re-check with the content probe, then a feedback line.
    void recheckPermissionsAndStartIfReady();
    void openPermissionGuide(bool startHostWhenReady);
    // The guide's Cancel: closes it and abandons the waiting start (and its confirmed warning).
    void cancelPermissionGuide();
    void openNextMissingPermissionSettings();
    // Where the user grants the permissions in the system's settings, these show what to change
    // there; where the display decides (X11), they show what it lacks and open the hosting help.
    void openScreenRecordingSettings();
    void openAccessibilitySettings();
    // Starts a new instance of the application and ends this one.
    void relaunchApplication();

    // The text with the access password after "PIN: " (up to the closing parenthesis) masked.
    static std::string maskHostPassword(std::string text);
    // The host's status texts that tell that its client came or went: exactly the core's forms.
    static bool isClientConnectedText(std::string_view text);
    static bool isClientDisconnectedText(std::string_view text);
    // An access password made here when the core makes none: "%06d" of a secure draw, or eight
    // symbols of the strong alphabet (upper-case letters without I and O, digits 2 to 9).
    static std::string localAccessCode(bool strong);
    // Whether a client's application action may act on `pid`: a process listed to this client
    // with that bundle id, never this process, never 2^31 or more.
    bool appActionTargetAllowed(std::uint32_t pid, const std::string& bundleID) const;
    // The file's real path when it is a regular file (not a link) inside the inbox.
    std::optional<std::filesystem::path> receivedFileInInbox(const std::string& localPath) const;

    // The name of a field as the test hook and the dump spell it, and the field of a name.
    static std::string_view fieldName(Field field);
    static std::optional<Field> fieldFromName(std::string_view name);
    static bool isSecretField(Field field);

    // Every published field by name as JSON (secret ones only when asked), in declaration order.
    std::string dumpFieldsJson(bool withSecrets) const;
    // Assigns a field from JSON through its setter; false (and nothing assigned) when the name or
    // the value's type does not fit.
    bool setFieldFromJson(std::string_view name, std::string_view json, std::string* error);

    // A six-digit host password: "%06d" of the draw.
    static std::string formatPIN(std::uint32_t draw);
    // A uniform draw from 0 to 999,999 from getrandom.
    static std::uint32_t secureDrawPIN();

Q_SIGNALS:
    void changed(quorvi::app::AppState::Field field);

private:
    explicit AppState(Services services);
    bool createBridges(std::string* error);
    void initialiseFields();
    void loadPasswords();
    void installLogMirror();
    void logLaunchLine();
    void wireUpdaterAndFeed();
    void wireProbeResults();
    void wireDiagPasswordRefill();
    void forwardTopology(const std::vector<WindowTopologyItem>& items);
    void forwardClipboardToPeers(const std::function<void(QuorviBridge&)>& send);
    void wireActivationHooks();
    std::optional<std::string> acceptedInboxFile(const std::string& path);
    void enqueueReceivedFile(std::uint32_t key, std::string path);
    void runDropBatch(std::uint32_t key);
    void pasteDroppedBatch(std::uint32_t windowID, std::vector<std::string> files);
    void restoreClipboardAfterPaste();
    void finishMobileViewportRequest(const MobileViewportRequest& request);
    void observe(Field field);
    void applyPasswordFill();
    void startDiscovery();
    void schedulePresenceTick();
    void presenceTick();
    void copySecretToPasteboard(const std::string& text);
    void renderHostLinkBadge();
    bool virtualDisplayRemovable() const;
    static void routeHostControlEvent(ControlEventMessage event, QPointer<AppState> self, Executor& main);
    void clientArrived();
    void clientLeft();
    void applyStreamQuality(const ControlEventMessage& event);
    void startSharing(std::uint32_t windowID, const std::string& bundleID);
    void performAppAction(std::int32_t action, const std::string& bundleID, std::uint32_t pid, std::uint32_t windowID);
    void handleFileDrop(std::uint32_t windowID, const std::string& localPath);
    bool startHostOnBoundPort();
    void retryHostStartUntil(SteadyTime deadline);
    void startHostAtLaunch();
    // What the display lacks of the permissions the store misses: the one-line summary, and the
    // feedback that says how to get it.
    std::string displayPermissionSummary(const platform::DisplayShortfall& shortfall) const;
    std::string displayPermissionFeedback(const platform::DisplayShortfall& shortfall) const;
    // Opens the hosting help (the display-decides side of the guide's buttons) with the feedback.
    void showDisplayPermissionHelp(const platform::DisplayShortfall& shortfall);
    void emitChanged(Field field) { Q_EMIT changed(field); }
    void installSessionCallbacks(RemotePeerSessionApi& session);
    void handleSessionConnected(RemotePeerSessionApi& session, const std::string& remoteName,
                                const std::string& remoteDeviceID, bool passwordAdmitted);
    void connectSession(const ManagedRemoteDevice& device, const std::string& password, bool autoOpenDesktop);
    void selectFirstConnectedSession();
    // The device's session when it is connected.
    std::shared_ptr<RemotePeerSessionApi> liveSession(const std::string& deviceID) const;
    bool isDeviceOnline(const std::string& deviceID) const;
    void storeDiagResult(const LinkDiagReportModel& report, std::optional<VideoStreamTelemetry> telemetry,
                         const std::string& deviceID);
    void updateDiagStage(const std::string& text);
    void saveDiagPassword(const std::string& deviceID, const std::string& password);
    // The password field still holds what the selection put there: the user has not edited it.
    bool diagPasswordUntouched() const;
    void refillUntouchedDiagPassword();

    Services services_;
    std::shared_ptr<QuorviBridge> hostBridge_;
    std::shared_ptr<QuorviBridge> probeBridge_;
    std::shared_ptr<QuorviBridge> diagBridge_;

#define QUORVI_FIELD_STORAGE(name, Name, Type, secret) Type name##_{};
    QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_STORAGE)
#undef QUORVI_FIELD_STORAGE

    std::deque<QuorviLogEntry> logEntries_;
    // The status text last logged: an assignment logs only a text that differs from it.
    std::string loggedStatusLog_;
    std::int64_t nextSessionIndex_ = 0;
    bool clientRequestedAudioEnabled_ = true;
    std::optional<bool> clientRequestedMuteHost_;
    bool antiFraudConfirmedForCurrentAttempt_ = false;
    std::optional<std::string> activeDiagSessionID_;
    std::int64_t diagRunToken_ = 0;
    // The saved password the selection put into the password field, until the user edits it.
    std::optional<std::string> diagPasswordPrefill_;
    std::shared_ptr<void> diagBookToken_;
    std::string rawCoordStatus_;
    std::optional<StreamNetworkTier> lastHostLinkTier_;
    std::uint32_t lastHostLinkRTT_ = 0;
    std::map<std::uint32_t, std::vector<std::string>> pendingDroppedFiles_;
    // The one pending batch per key; replacing a handle cancels the batch it held.
    std::map<std::uint32_t, TimerHandle> pendingDropTasks_;
    // The user's clipboard while a paste of dropped files holds it, and the timer that puts it back.
    std::optional<platform::PasteboardContents> clipboardBeforePaste_;
    platform::PasteboardContents clipboardDuringPaste_;
    TimerHandle clipboardRestoreTimer_;
    MainPanelCoordinator* coordinator_ = nullptr;
    // The running applications last listed to the host's client, as (pid, bundle id).
    std::vector<std::pair<std::uint32_t, std::string>> listedApps_;
    TimerHandle hostRestartTimer_;
    TimerHandle discoveryTimer_;
    std::int64_t presenceTickCounter_ = 0;
    bool didStartBackgroundServices_ = false;
};

}  // namespace quorvi::app

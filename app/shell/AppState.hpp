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
#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/capture/StreamQualityMode.hpp"
#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/sharing/MultiWindowCaptureManagerApi.hpp"
#include "app/shell/AppSettings.hpp"
#include "app/shell/AppStateFields.hpp"
#include "app/shell/LaunchAtLoginManager.hpp"
#include "app/shell/PasswordVault.hpp"
#include "app/shell/QuorviLogLevel.hpp"
#include "app/shell/QuorviLogger.hpp"
#include "app/shell/SettingsStore.hpp"
#include "app/shell/SidebarTab.hpp"
#include "app/shell/SleepPreventer.hpp"
#include "app/sidechannels/ClientNotificationManagerApi.hpp"
#include "app/sidechannels/ClipboardSyncManagerApi.hpp"
#include "app/sidechannels/HostAudioStreamerApi.hpp"
#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/sidechannels/InputInjectorApi.hpp"
#include "app/sidechannels/NotificationBadgeMonitorApi.hpp"
#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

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
        InputInjectorApi& inputInjector;
        MultiWindowCaptureManagerApi& captureManager;
        ClipboardSyncManagerApi& clipboardSync;
        NotificationBadgeMonitorApi& notificationMonitor;
        ClientNotificationManagerApi& clientNotificationManager;
        DeviceBookStoreApi& deviceBook;
        HostAudioStreamerApi& audioStreamer;
        VirtualDisplayManagerApi& virtualDisplayManager;
        MobileViewportCoordinatorApi& mobileViewportCoordinator;
        DockProxyManagerApi& dockProxyManager;
        WanDefaults wanDefaults;
        // The version as built ("0.1.0" or "v0.1.0").
        std::string version;
        // The computer's host name; empty when the system gives none. Read for each bridge.
        std::function<std::string()> hostName;
        // A uniform draw from 0 to 999,999 from the system's secure random source.
        std::function<std::uint32_t()> drawPIN;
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

    // Plain fields.
    bool clientRequestedAudioEnabled() const { return clientRequestedAudioEnabled_; }
    const std::optional<bool>& clientRequestedMuteHost() const { return clientRequestedMuteHost_; }
    void setClientRequestedMuteHost(std::optional<bool> value) { clientRequestedMuteHost_ = value; }
    const std::string& rawCoordStatus() const { return rawCoordStatus_; }

    QuorviBridge& hostBridge() { return *hostBridge_; }
    QuorviBridge& probeBridge() { return *probeBridge_; }
    QuorviBridge& diagBridge() { return *diagBridge_; }

    // Derived properties.
    bool hasAllHostPermissions() const;
    std::string missingHostPermissionSummary() const;
    bool effectiveUseVirtualDisplay() const;
    bool diagIsRunningForSelected() const;

    // Login item: reads the manager's status into the two published flags.
    void refreshLaunchAtLoginStatus();
    // Turns the login item on or off and reports the outcome on the status line.
    void setLaunchAtLogin(bool enabled);

    // Each showing of the main panel: re-reads the login-item state; the first one also starts LAN
    // discovery on the probe runtime with the 2 s presence timer.
    void handleMainPanelAppear();
    // Re-renders the store's texts in the current language.
    void refreshLocalizedState();
    // The end of the application, in order: the host service stops, host audio stops, the fitted
    // windows come back and the virtual displays go, the dock proxies end.
    void terminate();
    // The same before the process is replaced, synchronously: the sheets close, and the windows
    // come back from the virtual display, which stays.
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

    // Pushes the host's diagnosis snapshot (streams, frame rate, dynamic resolution, permissions)
    // to the core.
    void syncHostDiagState();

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
    void wireManagers();
    void observe(Field field);
    void applyPasswordFill();
    void startDiscovery();
    void schedulePresenceTick();
    void presenceTick();
    void emitChanged(Field field) { Q_EMIT changed(field); }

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
    std::string rawCoordStatus_;
    std::uint32_t lastHostLinkRTT_ = 0;
    TimerHandle discoveryTimer_;
    std::int64_t presenceTickCounter_ = 0;
    bool didStartBackgroundServices_ = false;
};

}  // namespace quorvi::app

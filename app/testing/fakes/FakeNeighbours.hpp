// Recording stand-ins of the neighbours the central store calls, all writing into one CallLog.
// Used by the tests and, until the real managers exist, by the application itself.
#pragma once

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/sharing/MultiWindowCaptureManagerApi.hpp"
#include "app/sidechannels/ClientNotificationManagerApi.hpp"
#include "app/sidechannels/ClipboardSyncManagerApi.hpp"
#include "app/sidechannels/HostAudioStreamerApi.hpp"
#include "app/sidechannels/InputInjectorApi.hpp"
#include "app/sidechannels/NotificationBadgeMonitorApi.hpp"
#include "app/testing/fakes/CallLog.hpp"

#include <string>
#include <vector>

namespace quorvi::app {

class FakeInputInjector final : public InputInjectorApi {
public:
    explicit FakeInputInjector(CallLog& log) : log_(log) {}
    void setSilentMode(bool enabled) override;
    void setHoverCursorSync(bool enabled) override;

private:
    CallLog& log_;
};

class FakeClipboardSyncManager final : public ClipboardSyncManagerApi {
public:
    explicit FakeClipboardSyncManager(CallLog& log) : log_(log) {}
    void setEnabled(bool enabled) override;

private:
    CallLog& log_;
};

class FakeNotificationBadgeMonitor final : public NotificationBadgeMonitorApi {
public:
    explicit FakeNotificationBadgeMonitor(CallLog& log) : log_(log) {}
    void setEnabled(bool enabled) override;

private:
    CallLog& log_;
};

class FakeClientNotificationManager final : public ClientNotificationManagerApi {
public:
    explicit FakeClientNotificationManager(CallLog& log) : log_(log) {}
    void setEnabled(bool enabled) override;

private:
    CallLog& log_;
};

class FakeMultiWindowCaptureManager final : public MultiWindowCaptureManagerApi {
public:
    explicit FakeMultiWindowCaptureManager(CallLog& log) : log_(log) {}
    void setDynamicResolutionEnabled(bool enabled) override;
    void setTargetFPS(std::int64_t fps) override;

private:
    CallLog& log_;
};

// Saved devices planted by the test: (target, id, saved password), matched by sanitized target.
class FakeDeviceBookStore final : public DeviceBookStoreApi {
public:
    explicit FakeDeviceBookStore(CallLog& log) : log_(log) {}
    std::optional<SavedDeviceMatch> findMatchingDevice(const std::string& target) override;
    void plant(std::string target, std::string id, std::string savedPassword);

private:
    struct Planted {
        std::string target;
        SavedDeviceMatch device;
    };
    CallLog& log_;
    std::vector<Planted> devices_;
};

class FakeHostAudioStreamer final : public HostAudioStreamerApi {
public:
    explicit FakeHostAudioStreamer(CallLog& log) : log_(log) {}
    void stopSynchronously() override;

private:
    CallLog& log_;
};

class FakeVirtualDisplayManager final : public VirtualDisplayManagerApi {
public:
    explicit FakeVirtualDisplayManager(CallLog& log) : log_(log) {}
    void destroyVirtualDisplay() override;
    void restoreWindows() override;

private:
    CallLog& log_;
};

class FakeMobileViewportCoordinator final : public MobileViewportCoordinatorApi {
public:
    explicit FakeMobileViewportCoordinator(CallLog& log) : log_(log) {}
    void restoreAll(bool destroyMobileVirtualDisplay) override;

private:
    CallLog& log_;
};

class FakeDockProxyManager final : public DockProxyManagerApi {
public:
    explicit FakeDockProxyManager(CallLog& log) : log_(log) {}
    void terminateAll() override;

private:
    CallLog& log_;
};

// All of them over one log.
struct FakeNeighbours {
    CallLog log;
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
};

}  // namespace quorvi::app

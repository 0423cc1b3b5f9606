#include "app/testing/fakes/FakeNeighbours.hpp"

#include "app/devicebook/DeviceCodeFormatter.hpp"

namespace quorvi::app {
namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

void FakeInputInjector::setSilentMode(bool enabled) { log_.record("InputInjector.silentMode(" + flag(enabled) + ")"); }
void FakeInputInjector::setHoverCursorSync(bool enabled) {
    log_.record("InputInjector.hoverCursorSync(" + flag(enabled) + ")");
}
void FakeClipboardSyncManager::setEnabled(bool enabled) {
    log_.record("ClipboardSyncManager.isEnabled(" + flag(enabled) + ")");
}
void FakeNotificationBadgeMonitor::setEnabled(bool enabled) {
    log_.record("NotificationBadgeMonitor.setEnabled(" + flag(enabled) + ")");
}
void FakeClientNotificationManager::setEnabled(bool enabled) {
    log_.record("ClientNotificationManager.isEnabled(" + flag(enabled) + ")");
}
void FakeMultiWindowCaptureManager::setDynamicResolutionEnabled(bool enabled) {
    log_.record("MultiWindowCaptureManager.dynamicResolutionEnabled(" + flag(enabled) + ")");
}
void FakeMultiWindowCaptureManager::setTargetFPS(std::int64_t fps) {
    log_.record("MultiWindowCaptureManager.targetFPS(" + std::to_string(fps) + ")");
}

void FakeHostAudioStreamer::stopSynchronously() { log_.record("HostAudioStreamer.stopSynchronously()"); }
void FakeVirtualDisplayManager::destroyVirtualDisplay() {
    log_.record("VirtualDisplayManager.destroyVirtualDisplay()");
}
void FakeVirtualDisplayManager::restoreWindows() { log_.record("VirtualDisplayManager.restoreWindows()"); }
void FakeMobileViewportCoordinator::restoreAll(bool destroyMobileVirtualDisplay) {
    log_.record("MobileViewportCoordinator.restoreAll(" + flag(destroyMobileVirtualDisplay) + ")");
}
void FakeDockProxyManager::terminateAll() { log_.record("DockProxyManager.terminateAll()"); }

std::optional<SavedDeviceMatch> FakeDeviceBookStore::findMatchingDevice(const std::string& target) {
    log_.record("DeviceBookStore.findMatchingDevice(" + target + ")");
    const std::string wanted = sanitizeForUse(target);
    if (wanted.empty()) return std::nullopt;
    for (const Planted& planted : devices_)
        if (sanitizeForUse(planted.target) == wanted) return planted.device;
    return std::nullopt;
}

void FakeDeviceBookStore::plant(std::string target, std::string id, std::string savedPassword) {
    devices_.push_back({std::move(target), {std::move(id), std::move(savedPassword)}});
}

}  // namespace quorvi::app

#include "app/testing/fakes/FakeNeighbours.hpp"

#include "app/devicebook/DeviceCodeFormatter.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>
#include <chrono>

namespace quorvi::app {
namespace {

std::string flag(bool value) { return value ? "true" : "false"; }
// An absent text is logged as a bare nil and an empty one as a pair of quotes, so a test can tell
// the two apart.
std::string optionalText(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "nil"; }

// Adds no brackets, which the callers supply: "a" and "b" give a,b and an empty list gives an
// empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
    return list;
}

// A number as the log shows it: integers without a fraction.
std::string number(double value) {
    // %g keeps six significant digits, so 12.0 is logged as 12, 0.5 as 0.5 and 1234567 as
    // 1.23457e+06. The longest such text is far shorter than 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

void FakeInputInjector::setSilentMode(bool enabled) {
    log_.record("InputInjector.silentMode(" + flag(enabled) + ")");
    if (real_) real_->setSilentMode(enabled);
}
void FakeInputInjector::setHoverCursorSync(bool enabled) {
    log_.record("InputInjector.hoverCursorSync(" + flag(enabled) + ")");
    if (real_) real_->setHoverCursorSync(enabled);
}
void FakeInputInjector::setVirtualDisplayID(std::uint32_t displayID) {
    log_.record("InputInjector.setVirtualDisplayID(" + std::to_string(displayID) + ")");
    if (real_) real_->setVirtualDisplayID(displayID);
}
// Window 5 with insets 8 and 31.5 is logged as setContentInset(5,8,31.5).
void FakeInputInjector::setContentInset(std::uint32_t windowID, double insetX, double insetY) {
    log_.record("InputInjector.setContentInset(" + std::to_string(windowID) + "," + number(insetX) + "," +
                number(insetY) + ")");
    if (real_) real_->setContentInset(windowID, insetX, insetY);
}
void FakeInputInjector::setMobileViewportTarget(bool onlyMobileWindow, std::uint32_t targetWindowID) {
    log_.record("InputInjector.setMobileViewportTarget(" + flag(onlyMobileWindow) + "," +
                std::to_string(targetWindowID) + ")");
    if (real_) real_->setMobileViewportTarget(onlyMobileWindow, targetWindowID);
}
void FakeInputInjector::setAuthorizedWindows(std::vector<std::uint32_t> windowIDs) {
    // The id list is turned into text first because the vector itself is moved into the real
    // object at the end.
    std::string ids;
    for (const auto id : windowIDs) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    log_.record("InputInjector.setAuthorizedWindows([" + ids + "])");
    if (real_) real_->setAuthorizedWindows(std::move(windowIDs));
}
void FakeInputInjector::pasteDroppedFiles(std::uint32_t windowID, const std::vector<std::string>& files,
                                          std::function<void(bool)> done) {
    log_.record("InputInjector.pasteDroppedFiles(" + std::to_string(windowID) + ",[" + joined(files) + "])");
    // With a real object attached, the callback belongs to it and pasteInjects plays no part.
    if (real_) {
        real_->pasteDroppedFiles(windowID, files, std::move(done));
        return;
    }
    // The callback runs on a thread other than the caller's, yet has finished by the time this
    // method returns because of the join. A callback that waits for the calling thread, or for a
    // lock the caller holds, would therefore hang here.
    std::thread queue([done = std::move(done), injected = pasteInjects] {
        if (done) done(injected);
    });
    queue.join();
}
void FakeInputInjector::handleControlEvent(const ControlEventMessage& event) {
    // The log shows the event in its encoded form, falling back to the bare type when encoding
    // yields nothing.
    log_.record("InputInjector.handleControlEvent(" + encodeControlEvent(event).value_or(event.type) + ")");
    if (real_) real_->handleControlEvent(event);
}
void FakeClipboardSyncManager::start() {
    running_ = true;
    log_.record("ClipboardSyncManager.start()");
    if (real_) real_->start();
}
void FakeClipboardSyncManager::stop() {
    running_ = false;
    log_.record("ClipboardSyncManager.stop()");
    if (real_) real_->stop();
}
void FakeClipboardSyncManager::applyRemoteClipboard(const std::string& hash, std::int32_t clipKind,
                                                    const std::optional<std::string>& text,
                                                    const std::optional<std::string>& mimeType,
                                                    const std::optional<std::string>& imageBase64) {
    // The three optional parts are logged in full, with nil for a missing one, so a test can
    // compare the exact content that arrived.
    log_.record("ClipboardSyncManager.applyRemoteClipboard(\"" + hash + "\"," + std::to_string(clipKind) + "," +
                optionalText(text) + "," + optionalText(mimeType) + "," + optionalText(imageBase64) + ")");
    if (real_) real_->applyRemoteClipboard(hash, clipKind, text, mimeType, imageBase64);
}
void FakeNotificationBadgeMonitor::start() {
    log_.record("NotificationBadgeMonitor.start()");
    if (real_) real_->start();
}
void FakeNotificationBadgeMonitor::stop() {
    log_.record("NotificationBadgeMonitor.stop()");
    if (real_) real_->stop();
}
// Pairs are logged as bundle=name in the order given: two apps give [org.a=A,org.b=B], and an
// empty list gives [].
void FakeNotificationBadgeMonitor::updateWatchedApps(const std::vector<std::pair<std::string, std::string>>& apps) {
    std::string list;
    for (const auto& [bundle, name] : apps) list += (list.empty() ? "" : ",") + bundle + "=" + name;
    log_.record("NotificationBadgeMonitor.updateWatchedApps([" + list + "])");
    if (real_) real_->updateWatchedApps(apps);
}
void FakeClipboardSyncManager::setEnabled(bool enabled) {
    // The log names this isEnabled, while the badge monitor's equivalent is logged as setEnabled.
    // Tests compare these texts, so neither can be changed alone.
    log_.record("ClipboardSyncManager.isEnabled(" + flag(enabled) + ")");
    if (real_) real_->setEnabled(enabled);
}
void FakeClipboardSyncManager::checkLocalPasteboardIfChanged() {
    log_.record("ClipboardSyncManager.checkLocalPasteboardIfChanged()");
    if (real_) real_->checkLocalPasteboardIfChanged();
}
void FakeClipboardSyncManager::ignoreCurrentPasteboardChange(const std::vector<std::string>& files) {
    std::string list;
    for (const std::string& file : files) list += (list.empty() ? "" : ",") + file;
    log_.record("ClipboardSyncManager.ignoreCurrentPasteboardChange([" + list + "])");
    if (real_) real_->ignoreCurrentPasteboardChange(files);
}
void FakeClipboardSyncManager::applyRemoteClipboardFiles(const std::vector<std::string>& files) {
    log_.record("ClipboardSyncManager.applyRemoteClipboardFiles([" + joined(files) + "])");
    if (real_) real_->applyRemoteClipboardFiles(files);
}
void FakeNotificationBadgeMonitor::setEnabled(bool enabled) {
    log_.record("NotificationBadgeMonitor.setEnabled(" + flag(enabled) + ")");
    if (real_) real_->setEnabled(enabled);
}
// Has nothing to forward to: the call leaves only its log entry, and no enabled state is kept
// here.
void FakeClientNotificationManager::setEnabled(bool enabled) {
    log_.record("ClientNotificationManager.isEnabled(" + flag(enabled) + ")");
}
void FakeMultiWindowCaptureManager::setDynamicResolutionEnabled(bool enabled) {
    log_.record("MultiWindowCaptureManager.dynamicResolutionEnabled(" + flag(enabled) + ")");
    if (real_) real_->setDynamicResolutionEnabled(enabled);
}
void FakeMultiWindowCaptureManager::setTargetFPS(std::int64_t fps) {
    log_.record("MultiWindowCaptureManager.targetFPS(" + std::to_string(fps) + ")");
    if (real_) real_->setTargetFPS(fps);
}

void FakeMultiWindowCaptureManager::setNetworkTier(StreamNetworkTier tier) {
    // The tier is logged by its raw text rather than by its number, so the entry does not depend
    // on the order of the enum's values.
    log_.record("MultiWindowCaptureManager.networkTier(" + std::string(streamNetworkTierRaw(tier)) + ")");
    if (real_) real_->setNetworkTier(tier);
}
void FakeMultiWindowCaptureManager::setLinkRTTMs(std::uint32_t rttMs) {
    log_.record("MultiWindowCaptureManager.linkRTTMs(" + std::to_string(rttMs) + ")");
    if (real_) real_->setLinkRTTMs(rttMs);
}
void FakeMultiWindowCaptureManager::setUseVirtualDisplayMode(bool enabled) {
    useVirtualDisplayMode_ = enabled;
    log_.record("MultiWindowCaptureManager.useVirtualDisplayMode(" + flag(enabled) + ")");
    if (real_) real_->setUseVirtualDisplayMode(enabled);
}
void FakeMultiWindowCaptureManager::setRelocationPaused(bool paused) {
    log_.record("MultiWindowCaptureManager.isRelocationPaused(" + flag(paused) + ")");
    if (real_) real_->setRelocationPaused(paused);
}
void FakeMultiWindowCaptureManager::syncAppWindows(bool forcePublish) {
    log_.record("MultiWindowCaptureManager.syncAppWindows(" + flag(forcePublish) + ")");
    if (real_) real_->syncAppWindows(forcePublish);
}
void FakeMultiWindowCaptureManager::setVirtualDisplayManager(VirtualDisplayManagerApi* manager) {
    // The pointer is kept for tests to inspect, but the log says only set or none, since an
    // address would differ from run to run.
    virtualDisplayManager = manager;
    log_.record(std::string("MultiWindowCaptureManager.virtualDisplayManager(") + (manager ? "set" : "none") + ")");
    if (real_) real_->setVirtualDisplayManager(manager);
}
void FakeMultiWindowCaptureManager::notifyWindowResized(std::uint32_t windowID) {
    log_.record("MultiWindowCaptureManager.notifyWindowResized(" + std::to_string(windowID) + ")");
    if (real_) real_->notifyWindowResized(windowID);
}
void FakeMultiWindowCaptureManager::requestKeyframe(std::uint32_t windowID) {
    log_.record("MultiWindowCaptureManager.requestKeyframe(" + std::to_string(windowID) + ")");
    if (real_) real_->requestKeyframe(windowID);
}
void FakeMultiWindowCaptureManager::notifyWindowLeftClickReleased(std::uint32_t windowID, double relX, double relY,
                                                                  double windowWidth, double windowHeight) {
    // The position comes first and the window size last, joined by an x: window 5 clicked at 10,
    // 20.5 in an 800 by 600 window ends in (5,10,20.5,800x600).
    log_.record("MultiWindowCaptureManager.notifyWindowLeftClickReleased(" + std::to_string(windowID) + "," +
                number(relX) + "," + number(relY) + "," + number(windowWidth) + "x" + number(windowHeight) + ")");
    if (real_) real_->notifyWindowLeftClickReleased(windowID, relX, relY, windowWidth, windowHeight);
}
void FakeMultiWindowCaptureManager::setLastInteractedWindowID(std::uint32_t windowID) {
    log_.record("MultiWindowCaptureManager.lastInteractedWindowID(" + std::to_string(windowID) + ")");
    if (real_) real_->setLastInteractedWindowID(windowID);
}
void FakeMultiWindowCaptureManager::setInteractionSeq(std::uint64_t seq) {
    // Stored as well as logged, so the latest sequence number can be read back without parsing the
    // log. No check is made that the numbers rise.
    interactionSeq_ = seq;
    log_.record("MultiWindowCaptureManager.interactionSeq(" + std::to_string(seq) + ")");
    if (real_) real_->setInteractionSeq(seq);
}
void FakeMultiWindowCaptureManager::schedulePostInteractionSync() {
    log_.record("MultiWindowCaptureManager.schedulePostInteractionSync()");
    if (real_) real_->schedulePostInteractionSync();
}
void FakeMultiWindowCaptureManager::onMobileViewportTargetReceived(bool enabled, std::uint32_t targetWindowID) {
    log_.record("MultiWindowCaptureManager.onMobileViewportTargetReceived(" + flag(enabled) + "," +
                std::to_string(targetWindowID) + ")");
    if (real_) real_->onMobileViewportTargetReceived(enabled, targetWindowID);
}

void FakeMultiWindowCaptureManager::setClientQuality(const ClientStreamQualityConfig& q) {
    // The fields are logged in a fixed order: mode as a number, longest edge, frame rate, bitrate
    // in kbps, then the two HEVC flags. Mode 1, 1920, 60, 8000, true, false gives
    // clientQuality(1,1920,60,8000,true,false).
    log_.record("MultiWindowCaptureManager.clientQuality(" + std::to_string(static_cast<std::uint32_t>(q.mode)) + "," +
                std::to_string(q.maxLongEdge) + "," + std::to_string(q.maxFPS) + "," + std::to_string(q.maxBitrateKbps) +
                "," + flag(q.preferHEVC) + "," + flag(q.hevcUnsupported) + ")");
    if (real_) real_->setClientQuality(q);
}
void FakeMultiWindowCaptureManager::handleCongestion(std::uint32_t windowID) {
    log_.record("MultiWindowCaptureManager.handleCongestion(" + std::to_string(windowID) + ")");
    if (real_) real_->handleCongestion(windowID);
}
void FakeMultiWindowCaptureManager::requestAllKeyframes() {
    log_.record("MultiWindowCaptureManager.requestAllKeyframes()");
    if (real_) real_->requestAllKeyframes();
}
void FakeMultiWindowCaptureManager::focusAndShareSpecificWindow(const std::string& bundleID, std::uint32_t windowID) {
    log_.record("MultiWindowCaptureManager.focusAndShareSpecificWindow(\"" + bundleID + "\"," + std::to_string(windowID) +
                ")");
    if (real_) real_->focusAndShareSpecificWindow(bundleID, windowID);
}
void FakeMultiWindowCaptureManager::addSharedApp(const std::string& bundleID) {
    log_.record("MultiWindowCaptureManager.addSharedApp(\"" + bundleID + "\")");
    if (real_) real_->addSharedApp(bundleID);
}
void FakeMultiWindowCaptureManager::stopWindow(std::uint32_t windowID) {
    log_.record("MultiWindowCaptureManager.stopWindow(" + std::to_string(windowID) + ")");
    if (real_) real_->stopWindow(windowID);
}
void FakeMultiWindowCaptureManager::stopAll() {
    log_.record("MultiWindowCaptureManager.stopAll()");
    if (real_) real_->stopAll();
}

void FakeMultiWindowCaptureManager::setOnEncodedFrame(EncodedFrameHandler handler) {
    // The wrapper is applied first, so the real object and the field below both hold the wrapped
    // handler. It must be in place before this call, because a handler that is already stored is
    // not wrapped afterwards. Setting handlers is not logged.
    if (frameWrapper_) handler = frameWrapper_(std::move(handler));
    if (real_) real_->setOnEncodedFrame(handler);
    onEncodedFrame = std::move(handler);
}
void FakeMultiWindowCaptureManager::setOnEncodedAudio(EncodedAudioHandler handler) {
    // The real object gets a copy before the handler is moved into the field; the other way round
    // it would receive a moved-from function. The field lets a test deliver audio by calling the
    // handler itself.
    if (real_) real_->setOnEncodedAudio(handler);
    onEncodedAudio = std::move(handler);
}
void FakeMultiWindowCaptureManager::setOnTopologyChanged(
    std::function<void(const std::vector<WindowTopologyItem>&)> handler) {
    if (real_) real_->setOnTopologyChanged(handler);
    onTopologyChanged = std::move(handler);
}
void FakeMultiWindowCaptureManager::setOnStatus(std::function<void(const std::string&)> handler) {
    if (real_) real_->setOnStatus(handler);
    onStatus = std::move(handler);
}
void FakeMultiWindowCaptureManager::setOnWindowContentInset(std::function<void(std::uint32_t, double, double)> handler) {
    if (real_) real_->setOnWindowContentInset(handler);
    onWindowContentInset = std::move(handler);
}

// Audio preferences are only logged: nothing is stored, and there is no real object to forward to.
void FakeHostAudioStreamer::updatePreferences(bool enabled, bool muteHost) {
    log_.record("HostAudioStreamer.updatePreferences(" + flag(enabled) + "," + flag(muteHost) + ")");
}
void FakeHostAudioStreamer::stopSynchronously() { log_.record("HostAudioStreamer.stopSynchronously()"); }

// Id 0 means that no display exists. The first successful call sets the id to 7 and later calls
// keep it. ensureFails only stops a new display from being made, so if one already exists the call
// still returns true.
bool FakeVirtualDisplayManager::ensureVirtualDisplay() {
    log_.record("VirtualDisplayManager.ensureVirtualDisplay()");
    if (!ensureFails && displayID_ == 0) displayID_ = 7;
    return displayID_ != 0;
}
void FakeVirtualDisplayManager::ensureVirtualDisplayReady(double timeoutSeconds, std::function<void(bool)> done) {
    // The cast drops the fraction, so a timeout of 2.9 seconds is logged as 2.
    log_.record("VirtualDisplayManager.ensureVirtualDisplayReady(" + std::to_string(static_cast<int>(timeoutSeconds)) +
                ")");
    // Answers at once, on the caller's thread and before returning, without waiting for the
    // timeout. It does not create a display: unless an earlier ensureVirtualDisplay call gave an
    // id, the answer is false.
    if (done) done(!neverReady && displayID_ != 0);
}
void FakeVirtualDisplayManager::destroyVirtualDisplay() {
    // With the id back at 0, the position check and window moves below return false until a
    // display is ensured again.
    displayID_ = 0;
    log_.record("VirtualDisplayManager.destroyVirtualDisplay()");
}
void FakeVirtualDisplayManager::restoreWindows() { log_.record("VirtualDisplayManager.restoreWindows()"); }
bool FakeVirtualDisplayManager::isWindowOnVirtualDisplay(const platform::Rect& frame) {
    const platform::Rect& d = displayBounds;
    // Each edge may stick out by up to 2 units. On a display at 0,0 of 1920 by 1080, a frame at x
    // -2 with width 1924 ends at 1922 and still counts as inside; at x -3 it does not. Without a
    // display the answer is false wherever the frame lies. This query is not logged.
    return displayID_ != 0 && frame.x >= d.x - 2 && frame.y >= d.y - 2 && frame.x + frame.width <= d.x + d.width + 2 &&
           frame.y + frame.height <= d.y + d.height + 2;
}
// The frame is neither used nor logged. The result depends only on a display existing and on
// movesFail, and no window position is changed here.
bool FakeVirtualDisplayManager::moveWindowToVirtualDisplay(std::int32_t pid, std::uint32_t windowID,
                                                           const platform::Rect&) {
    log_.record("VirtualDisplayManager.moveWindowToVirtualDisplay(" + std::to_string(pid) + "," +
                std::to_string(windowID) + ")");
    return displayID_ != 0 && !movesFail;
}
void FakeMobileViewportCoordinator::restoreAll(bool destroyMobileVirtualDisplay) {
    log_.record("MobileViewportCoordinator.restoreAll(" + flag(destroyMobileVirtualDisplay) + ")");
}
void FakeMobileViewportCoordinator::saveLedger() { log_.record("MobileViewportCoordinator.saveLedger()"); }
void FakeMobileViewportCoordinator::cancelSwitchRestore(std::uint32_t windowID) {
    // Erasing an id that has nothing pending does no harm, and the cancel is logged either way.
    pendingRestores.erase(windowID);
    log_.record("MobileViewportCoordinator.cancelSwitchRestore(" + std::to_string(windowID) + ")");
}
void FakeMobileViewportCoordinator::scheduleDebouncedSwitchRestore(std::uint32_t windowID, Duration delay) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // No timer is started: the delay is just remembered per window, in milliseconds, and the
    // restore never fires by itself. Scheduling the same window again replaces its entry, so 300
    // followed by 500 leaves 500.
    pendingRestores[windowID] = ms;
    log_.record("MobileViewportCoordinator.scheduleDebouncedSwitchRestore(" + std::to_string(windowID) + "," +
                std::to_string(ms) + "ms)");
}
// Treats the fit as an immediate success. Of the two specs only the target window ids are logged,
// with none when there was no previous one.
void FakeMobileViewportCoordinator::fitTargetWindow(const MobileViewportSpec& spec,
                                                    const std::optional<MobileViewportSpec>& previous,
                                                    std::int32_t fontZoomDelta, std::function<void()> done) {
    log_.record("MobileViewportCoordinator.fitTargetWindow(" + std::to_string(spec.targetWindowID) + ",prev=" +
                (previous ? std::to_string(previous->targetWindowID) : std::string("none")) + ",zoom=" +
                std::to_string(fontZoomDelta) + ")");
    // Marks the window as placed before the callback runs, so a callback that calls
    // restorePlacedWindow finds it.
    placedWindows.insert(spec.targetWindowID);
    if (done) done();
}
// Unlike fitTargetWindow, this does not add the window to the placed set, so a later
// restorePlacedWindow for it is still false unless it was placed by other means.
void FakeMobileViewportCoordinator::fitNewlyAdoptedWindowIfNeeded(std::uint32_t windowID, std::function<void()> done) {
    log_.record("MobileViewportCoordinator.fitNewlyAdoptedWindowIfNeeded(" + std::to_string(windowID) + ")");
    if (done) done();
}
// Only leaves a log entry; a callback kept in graceRestored stays there. A test therefore
// recognises a cancel by the log and not by an empty callback.
void FakeMobileViewportCoordinator::cancelDisconnectGraceRestore() {
    log_.record("MobileViewportCoordinator.cancelDisconnectGraceRestore()");
}
void FakeMobileViewportCoordinator::scheduleDisconnectGraceRestore(std::uint32_t seconds, bool keepDesktopVirtualDisplay,
                                                                   std::function<void()> onRestored) {
    // The callback is kept rather than run, so the test decides when the grace period ends by
    // calling graceRestored. A second schedule replaces the first callback.
    graceRestored = std::move(onRestored);
    log_.record("MobileViewportCoordinator.scheduleDisconnectGraceRestore(" + std::to_string(seconds) + "," +
                flag(keepDesktopVirtualDisplay) + ")");
}
bool FakeMobileViewportCoordinator::restorePlacedWindow(std::uint32_t windowID) {
    // Removal and answer are one step: the first call for a placed window returns true, and a
    // repeat returns false. The outcome is appended to the log entry after an equals sign.
    const bool placed = placedWindows.erase(windowID) != 0;
    log_.record("MobileViewportCoordinator.restorePlacedWindow(" + std::to_string(windowID) + ")=" + flag(placed));
    return placed;
}

namespace {

RemoteAppSummary fakeApp(std::string bundleID, std::string name, std::uint32_t pid, std::uint32_t windowID,
                         std::string title) {
    RemoteAppSummary app;
    app.bundle_id = std::move(bundleID);
    app.name = std::move(name);
    app.pid = pid;
    // Window id 0 stands for an app without windows; its title is then ignored. Otherwise the one
    // window and the count of 1 are set together so that they agree.
    if (windowID != 0) {
        RemoteAppWindowBrief window;
        window.window_id = windowID;
        window.title = std::move(title);
        app.windows.push_back(std::move(window));
        app.window_count = 1;
    }
    return app;
}

}  // namespace

// Starts with two running apps of one window each, so app lists have content without any setup. A
// test can replace the running list to change what is returned.
FakeHostAppLibraryCatalog::FakeHostAppLibraryCatalog(CallLog& log) : log_(log) {
    running = {fakeApp("org.quorvi.FakeEditor", "Fake Editor", 4242, 101, "Notes"),
               fakeApp("org.quorvi.FakeTerminal", "Fake Terminal", 4343, 102, "Shell")};
}
std::vector<RemoteAppSummary> FakeHostAppLibraryCatalog::buildAppList(bool includeInstalled,
                                                                      std::uint32_t virtualDisplayID) {
    log_.record("HostAppLibraryCatalog.buildAppList(" + flag(includeInstalled) + "," + std::to_string(virtualDisplayID) +
                ")");
    // An attached real catalog supplies the whole answer, and none of the made-up apps are mixed
    // into it.
    if (real_) return real_->buildAppList(includeInstalled, virtualDisplayID);
    // Works on a copy, so the entries added below do not pile up in the running list from call to
    // call. With the default two apps the result has three entries, or four when installed apps
    // are included.
    std::vector<RemoteAppSummary> list = running;
    if (includeInstalled) {
        list.push_back(fakeApp("org.quorvi.FakeViewer", "Fake Viewer", 0, 0, ""));
        // The flag goes on the entry just added, so it has to be set before the desktop entry
        // becomes the last one.
        list.back().is_installed_only = true;
    }
    // The desktop entry has no process or window, comes last, and is present whether or not
    // installed apps were asked for.
    list.push_back(fakeApp("__quorvi_full_desktop__", "Full Desktop", 0, 0, ""));
    return list;
}
void FakeHostAppLibraryCatalog::openNewWindow(const std::string& bundleID, std::int32_t pid) {
    log_.record("HostAppLibraryCatalog.openNewWindow(\"" + bundleID + "\"," + std::to_string(pid) + ")");
    if (real_) real_->openNewWindow(bundleID, pid);
}
void FakeHostAppLibraryCatalog::closeWindowSafely(std::uint32_t windowID, std::int32_t fallbackPID) {
    log_.record("HostAppLibraryCatalog.closeWindowSafely(" + std::to_string(windowID) + "," + std::to_string(fallbackPID) +
                ")");
    if (real_) real_->closeWindowSafely(windowID, fallbackPID);
}
void FakeHostAppLibraryCatalog::quitApplication(const std::string& bundleID, std::int32_t pid, bool force) {
    log_.record("HostAppLibraryCatalog.quitApplication(\"" + bundleID + "\"," + std::to_string(pid) + "," + flag(force) +
                ")");
    if (real_) real_->quitApplication(bundleID, pid, force);
}

void FakeAudioStreamPlayer::setMuted(bool muted) { log_.record("AudioStreamPlayer.setMuted(" + flag(muted) + ")"); }
void FakeAudioStreamPlayer::stop() { log_.record("AudioStreamPlayer.stop()"); }

void FakeDockProxyManager::terminateAll() { log_.record("DockProxyManager.terminateAll()"); }
// Logs the request only; pendingTransfer is neither set nor cleared by it.
void FakeDockProxyManager::performActivationTransfer(const std::string& appKey, std::uint32_t windowID) {
    log_.record("DockProxyManager.performActivationTransfer(" + appKey + "," + std::to_string(windowID) + ")");
}
void FakeDockProxyManager::clearPendingActivationTransfer() {
    // Clearing when nothing is pending has no effect beyond the log entry.
    pendingTransfer.reset();
    log_.record("DockProxyManager.clearPendingActivationTransfer()");
}
void FakeDockProxyManager::noteParentResignedActive() { log_.record("DockProxyManager.noteParentResignedActive()"); }
void FakeDockProxyManager::updateBadge(const std::string& appKey, const std::string& badgeText) {
    log_.record("DockProxyManager.updateBadge(" + appKey + "," + badgeText + ")");
}
bool FakeDockProxyManager::ensureDockIcon(const std::string& appKey, const std::string& title,
                                          const QImage& compositedIcon) {
    // The icon is logged by its size alone, not its pixels; a null image has size 0x0.
    log_.record("DockProxyManager.ensureDockIcon(" + appKey + "," + title + "," +
                std::to_string(compositedIcon.width()) + "x" + std::to_string(compositedIcon.height()) + ")");
    // Only a successful call adds the key, but a failing one does not remove a key added earlier.
    // That key still counts as a running proxy until removeDockIcon is called.
    if (ensureSucceeds) runningProxies.insert(appKey);
    return ensureSucceeds;
}
// The title comes before the app key here, the reverse of updateBadge. Both are strings, so the
// compiler would not notice if they were swapped.
void FakeDockProxyManager::updateTitle(const std::string& title, const std::string& appKey) {
    log_.record("DockProxyManager.updateTitle(" + title + "," + appKey + ")");
}
void FakeDockProxyManager::updateIcon(const QImage& icon, const std::string& appKey) {
    log_.record("DockProxyManager.updateIcon(" + std::to_string(icon.width()) + "x" + std::to_string(icon.height()) +
                "," + appKey + ")");
}
void FakeDockProxyManager::noteWindowBound(std::uint32_t windowID, const std::string& appKey) {
    log_.record("DockProxyManager.noteWindowBound(" + std::to_string(windowID) + "," + appKey + ")");
    // The first window bound to a key creates its set, and binding the same window twice keeps one
    // entry.
    activeWindows[appKey].insert(windowID);
}
void FakeDockProxyManager::noteWindowUnbound(std::uint32_t windowID, const std::string& appKey) {
    log_.record("DockProxyManager.noteWindowUnbound(" + std::to_string(windowID) + "," + appKey + ")");
    const auto windows = activeWindows.find(appKey);
    // Unbinding from an unknown key is logged but otherwise ignored.
    if (windows == activeWindows.end()) return;
    windows->second.erase(windowID);
    // The key goes with its last window, so a key left by these two methods has at least one bound
    // window.
    if (windows->second.empty()) activeWindows.erase(windows);
}
bool FakeDockProxyManager::hasRunningProxy(const std::string& appKey) const {
    // A proxy counts as running either because ensureDockIcon succeeded for it or because a
    // channel for the key exists in the table. Tests can thus use it with or without a connected
    // proxy. The query is not logged.
    return runningProxies.contains(appKey) || table.hasChannel(appKey);
}
bool FakeDockProxyManager::isQuorviOrProxyFrontmost(const std::optional<std::string>& sessionPrefix) const {
    // A missing prefix and an empty one look the same in the log. The prefix has no influence on
    // the answer, which is whatever the test put in frontmost.
    log_.record("DockProxyManager.isQuorviOrProxyFrontmost(" + sessionPrefix.value_or("") + ")");
    return frontmost;
}
void FakeDockProxyManager::activateAndFocus(const std::string& appKey, std::optional<std::uint32_t> windowID,
                                            bool retryUntilFrontmost) {
    log_.record("DockProxyManager.activateAndFocus(" + appKey + "," +
                (windowID ? std::to_string(*windowID) : std::string("none")) + "," + flag(retryUntilFrontmost) + ")");
}
void FakeDockProxyManager::removeDockIcon(const std::string& appKey) {
    log_.record("DockProxyManager.removeDockIcon(" + appKey + ")");
    activeWindows.erase(appKey);
    // The terminate message goes out only for a key that ensureDockIcon had added, and at most
    // once per added key, because the erase consumes it. It must come before the channel is
    // removed, since the message is addressed through that channel.
    if (runningProxies.erase(appKey) != 0) {
        table.sendControl(ParentToProxyControl{.kind = ParentToProxyControl::Kind::terminate}, appKey);
    }
    table.removeAppChannel(appKey);
}
void FakeClientNotificationManager::presentRemoteNotification(const std::string& bundleID, const std::string& appName,
                                                              const std::string& rawAppName, const std::string& title,
                                                              const std::string& subtitle, const std::string& body,
                                                              const std::optional<std::string>& iconPNG) {
    // The texts are logged in full but the icon only as present or not, which keeps image bytes
    // out of the log.
    log_.record("ClientNotificationManager.presentRemoteNotification(" + bundleID + "," + appName + "," + rawAppName +
                "," + title + "," + subtitle + "," + body + "," + (iconPNG ? "icon" : "no icon") + ")");
}

std::optional<SavedDeviceMatch> FakeDeviceBookStore::findMatchingDevice(const std::string& target) {
    log_.record("DeviceBookStore.findMatchingDevice(" + target + ")");
    // Both sides of the comparison go through the same clean-up, so two spellings that reduce to
    // the same text match.
    const std::string wanted = sanitizeForUse(target);
    // Without this check, an empty search would match the first device whose own target cleans up
    // to nothing.
    if (wanted.empty()) return std::nullopt;
    // When several devices share a target, the one added first wins.
    for (const ManagedRemoteDevice& device : devices_)
        if (sanitizeForUse(device.target) == wanted) return SavedDeviceMatch{device.id, device.savedPassword};
    return std::nullopt;
}

// Logs which peers were passed in, in order; the device list stays as it is and no observer is
// told.
void FakeDeviceBookStore::syncFromTrustedPeers(const std::vector<TrustedPeerModel>& peers) {
    std::string ids;
    for (const TrustedPeerModel& peer : peers) ids += (ids.empty() ? "" : ",") + peer.device_id;
    log_.record("DeviceBookStore.syncFromTrustedPeers([" + ids + "])");
}

void FakeDeviceBookStore::applyProbeResults(const std::vector<DeviceProbeResultModel>& results) {
    std::string list;
    for (const DeviceProbeResultModel& result : results) {
        list += (list.empty() ? "" : ",") + result.id + "=" + result.via;
        // A known via decides the state by itself, whatever the online flag says.
        if (result.via == "lan")
            presence_[result.id] = DeviceOnlineState::lanOnline;
        else if (result.via == "wan")
            presence_[result.id] = DeviceOnlineState::wanOnline;
        else if (result.via == "offline")
            presence_[result.id] = DeviceOnlineState::offline;
        else
            presence_[result.id] = result.online ? DeviceOnlineState::wanOnline : DeviceOnlineState::offline;
    }
    log_.record("DeviceBookStore.applyProbeResults([" + list + "])");
    // One notification covers the whole batch, sent after all states are stored; an empty batch is
    // logged but notifies nobody.
    if (!results.empty()) observers_.notify(DeviceBookChange::presence);
}

ManagedRemoteDevice FakeDeviceBookStore::addOrUpdateDevice(const ManagedDeviceUpdate& update) {
    // The password is logged only as set or none, so its text does not reach the log.
    log_.record("DeviceBookStore.addOrUpdateDevice(" + update.id.value_or("new") + "," + update.alias + "," +
                update.target + "," + std::to_string(update.port) + ",password=" +
                (update.savedPassword.empty() ? "none" : "set") + "," + update.groupTag + "," +
                flag(update.isFavorite) + "," + update.notes + ")");
    // Only the id decides whether this is an update. The same target under a different id, or
    // without one, adds a second device.
    auto held = update.id ? std::find_if(devices_.begin(), devices_.end(),
                                         [&](const ManagedRemoteDevice& d) { return d.id == *update.id; })
                          : devices_.end();
    if (held == devices_.end()) {
        // An unknown id that was given is kept for the new device; otherwise one such as dev-1 is
        // made. The argument of value_or is evaluated either way, so the counter advances on every
        // insertion and the generated numbers can skip.
        devices_.push_back({.id = update.id.value_or("dev-" + std::to_string(++nextID_))});
        // push_back may move the storage, which makes the earlier iterator invalid, so it is taken
        // again.
        held = devices_.end() - 1;
    }
    // All of these fields are overwritten, so an empty password in the update clears the stored
    // one. The remote device id and the last connection time are left alone.
    held->alias = update.alias;
    held->target = update.target;
    held->port = update.port;
    held->savedPassword = update.savedPassword;
    held->groupTag = update.groupTag;
    held->isFavorite = update.isFavorite;
    held->notes = update.notes;
    // Copied before observers run, because an observer that adds or removes devices would leave
    // the iterator dangling.
    const ManagedRemoteDevice stored = *held;
    observers_.notify(DeviceBookChange::devices);
    return stored;
}

ManagedRemoteDevice FakeDeviceBookStore::recordConnectedHost(const ConnectedHostRecord& record) {
    log_.record("DeviceBookStore.recordConnectedHost(" + record.existingID + "," + record.remoteName + "," +
                record.remoteDeviceID + "," + record.target + "," + std::to_string(record.port) + ",password=" +
                (record.passwordUsed.empty() ? "none" : "set") + ")");
    // Looks the host up by its existing id alone, not by target or remote device id; an id that is
    // not found becomes a new device.
    auto held = std::find_if(devices_.begin(), devices_.end(),
                             [&](const ManagedRemoteDevice& d) { return d.id == record.existingID; });
    if (held == devices_.end()) {
        devices_.push_back({.id = record.existingID});
        held = devices_.end() - 1;
    }
    // A name already given to the device survives a connection; the remote name only fills an
    // empty one.
    if (held->alias.empty()) held->alias = record.remoteName;
    held->remoteDeviceID = record.remoteDeviceID;
    held->target = record.target;
    held->port = record.port;
    // An empty password here means keep the stored one, unlike in addOrUpdateDevice, where it
    // clears it.
    if (!record.passwordUsed.empty()) held->savedPassword = record.passwordUsed;
    // This is the real wall clock in milliseconds since the epoch, so a test can check it against
    // a range but not a fixed value.
    held->lastConnectedMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::system_clock::now().time_since_epoch())
                                                           .count());
    const ManagedRemoteDevice stored = *held;
    observers_.notify(DeviceBookChange::devices);
    return stored;
}

void FakeDeviceBookStore::removeDevice(const std::string& id) {
    log_.record("DeviceBookStore.removeDevice(" + id + ")");
    std::erase_if(devices_, [&](const ManagedRemoteDevice& d) { return d.id == id; });
    // The presence goes too, so a device added later under the same id does not inherit an old
    // state. Observers are told even when no device had this id.
    presence_.erase(id);
    observers_.notify(DeviceBookChange::devices);
}

void FakeDeviceBookStore::toggleFavorite(const std::string& id) {
    log_.record("DeviceBookStore.toggleFavorite(" + id + ")");
    for (ManagedRemoteDevice& d : devices_)
        if (d.id == id) {
            d.isFavorite = !d.isFavorite;
            // Observers hear of it only when the id was found. The return right after matters: an
            // observer may change the list, which would invalidate the loop.
            observers_.notify(DeviceBookChange::devices);
            return;
        }
}

std::optional<ManagedRemoteDevice> FakeDeviceBookStore::device(const std::string& id) const {
    for (const ManagedRemoteDevice& d : devices_)
        if (d.id == id) return d;
    return std::nullopt;
}

// Puts a device in place as test setup: nothing is logged, no observer is told, and an id already
// present is not checked for.
void FakeDeviceBookStore::plant(ManagedRemoteDevice device) { devices_.push_back(std::move(device)); }

// The target comes first and the id second, although the device is initialised in the order id,
// target, password. All three are strings, so a swap would compile.
void FakeDeviceBookStore::plant(std::string target, std::string id, std::string savedPassword) {
    plant(ManagedRemoteDevice{.id = std::move(id), .target = std::move(target), .savedPassword = std::move(savedPassword)});
}

void FakeAppUpdater::setCoordURLProvider(std::function<std::string()> provider) {
    // The provider is only stored and is not called here; a test can call it to see which address
    // the application supplies at that moment.
    coordURLProvider = std::move(provider);
    log_.record("AppUpdater.coordURLProvider");
}
void FakeAppUpdater::setOnLog(std::function<void(const std::string&)> fn) {
    onLog = std::move(fn);
    log_.record("AppUpdater.onLog");
}
void FakeAppUpdater::setOnPrepareForRelaunch(std::function<void()> prepare) {
    onPrepareForRelaunch = std::move(prepare);
    log_.record("AppUpdater.onPrepareForRelaunch");
}
void FakeAppUpdater::setShowingUpdateSheet(bool showing) {
    log_.record("AppUpdater.showingUpdateSheet(" + flag(showing) + ")");
    // Repeating the current value is logged but does not notify, since nothing changed for
    // observers.
    if (showing == showingUpdateSheet_) return;
    showingUpdateSheet_ = showing;
    observers_.notify();
}
// Lets a test place a release directly, without a check; observers are told but nothing is logged.
void FakeAppUpdater::setReleaseInfo(std::optional<ReleaseUpdateInfo> info) {
    releaseInfo_ = std::move(info);
    observers_.notify();
}
void FakeAppUpdater::startScheduledChecks() { log_.record("AppUpdater.startScheduledChecks()"); }
void FakeAppUpdater::setPolicy(UpdateCheckPolicy policy) {
    log_.record("AppUpdater.policy(" + std::string(updateCheckPolicyRaw(policy)) + ")");
    // Setting the same policy again still notifies, unlike setChannel, which ignores an unchanged
    // value.
    policy_ = policy;
    observers_.notify();
}
void FakeAppUpdater::setChannel(UpdateChannel channel) {
    log_.record("AppUpdater.channel(" + std::string(updateChannelRaw(channel)) + ")");
    if (channel == channel_) return;
    channel_ = channel;
    // The release found belongs to the channel being left, so it is dropped before observers look.
    releaseInfo_.reset();
    observers_.notify();
    // A real change starts an automatic check without a popup, so the log gains a second entry,
    // checkForUpdates(manual=false, suppressPopup=true). Observers are notified again by it unless
    // a check was already running.
    checkForUpdates(false, true);
}
void FakeAppUpdater::checkForUpdates(bool manual, bool suppressPopup) {
    log_.record("AppUpdater.checkForUpdates(manual=" + flag(manual) + ", suppressPopup=" + flag(suppressPopup) + ")");
    if (isChecking_) return;
    // Only marks the check as running; it stays so until the test calls finishCheck. Further
    // requests in between are logged but change nothing.
    isChecking_ = true;
    observers_.notify();
}
void FakeAppUpdater::setStatusSummary(std::string summary) {
    statusSummary_ = std::move(summary);
    observers_.notify();
}
void FakeAppUpdater::finishCheck(std::optional<ReleaseUpdateInfo> info, std::string summary) {
    // All three fields are set before the single notification, so an observer never sees a
    // finished check with the previous result.
    isChecking_ = false;
    releaseInfo_ = std::move(info);
    statusSummary_ = std::move(summary);
    observers_.notify();
}

void FakeCommunityFeedManager::setCoordURLProvider(std::function<std::string()> provider) {
    coordURLProvider = std::move(provider);
    log_.record("CommunityFeedManager.coordURLProvider");
}
void FakeCommunityFeedManager::startScheduledRefresh() { log_.record("CommunityFeedManager.startScheduledRefresh()"); }

void FakeRemotePeerSession::record(const std::string& call) {
    // The session id is part of each entry because sessions share one log: for id a, an entry
    // starts with RemotePeerSession[a].
    log_.record("RemotePeerSession[" + init_.id + "]." + call);
}
void FakeRemotePeerSession::connect(const std::string& password, bool autoOpenDesktop) {
    passwordUsed_ = password;
    // The session goes no further than connecting by itself; a test moves it on with setPhase. The
    // password is kept in passwordUsed_ for checking, while the log only says whether there was
    // one.
    phase_ = {RemoteSessionPhase::Kind::connecting, ""};
    record("connect(" + init_.target + ":" + std::to_string(init_.port) + ",password=" +
           (password.empty() ? "none" : "set") + ",autoOpenDesktop=" + flag(autoOpenDesktop) + ")");
}
std::int64_t FakeRemotePeerSession::elapsedConnectingSeconds(SteadyTime at) const {
    // Without a start time the answer is 0. Otherwise part seconds are cut off, so 2.9 seconds
    // gives 2, and a moment before the start gives 0 rather than a negative number.
    if (!connectingStartedAt_) return 0;
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(at - *connectingStartedAt_).count());
}
void FakeRemotePeerSession::setAudioMuted(bool muted) {
    isAudioMuted_ = muted;
    record("setAudioMuted(" + flag(muted) + ")");
}
void FakeRemotePeerSession::setMuteHostSpeakers(bool mute) {
    muteHostSpeakers_ = mute;
    record("setMuteHostSpeakers(" + flag(mute) + ")");
}
// Returns a copy of the icon stored for exactly this bundle id, or nothing; the lookup is
// case-sensitive, unlike findRemoteApp.
std::optional<QImage> FakeRemotePeerSession::compositedIcon(const std::string& bundleID) const {
    const auto it = icons_.find(bundleID);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}
void FakeRemotePeerSession::refreshAppList() { record("refreshAppList()"); }
void FakeRemotePeerSession::openFullDesktop() { record("openFullDesktop()"); }
// Changes the phase silently, with no log entry and no callback; call notifyStateMutated
// afterwards if the owner should react.
void FakeRemotePeerSession::setPhase(RemoteSessionPhase phase) { phase_ = std::move(phase); }
void FakeRemotePeerSession::notifyStateMutated() {
    record("notifyStateMutated()");
    // The owner may not have set the callback, and calling an empty std::function would throw. The
    // log entry is written first, so whatever the callback causes comes after it.
    if (callbacks_.onStateMutated) callbacks_.onStateMutated();
}
void FakeRemotePeerSession::disconnect() {
    phase_ = {};
    record("disconnect()");
}
void FakeRemotePeerSession::refreshLocalizedStrings() { record("refreshLocalizedStrings()"); }
void FakeRemotePeerSession::applyStreamQuality(StreamQualityMode mode, bool preferHEVC) {
    // Stores the mode in the same field as setQualityMode, but under a different log text, so a
    // test can tell which of the two was used. The HEVC preference is only logged.
    qualityMode_ = mode;
    record("applyStreamQuality(" + std::to_string(static_cast<int>(mode)) + "," + flag(preferHEVC) + ")");
}
void FakeRemotePeerSession::setShowDebugHUD(bool shown) { record("showDebugHUD(" + flag(shown) + ")"); }
void FakeRemotePeerSession::broadcastDebugHUD(bool shown) {
    record("broadcastToSessionProxies(setDebugHUD," + flag(shown) + ")");
}
void FakeRemotePeerSession::setQualityMode(StreamQualityMode mode) {
    qualityMode_ = mode;
    record("qualityMode(" + std::to_string(static_cast<int>(mode)) + ")");
}
void FakeRemotePeerSession::handleProxyConnected(const std::string& appKey) {
    record("handleProxyConnected(" + appKey + ")");
}
void FakeRemotePeerSession::handleProxyControlMessage(const std::string& appKey, const ProxyToParentControl& message) {
    // The window id follows the message kind after a space and is left out when the message has
    // none, so a message for window 12 ends in " 12)".
    const std::string window = message.windowID ? " " + std::to_string(*message.windowID) : "";
    record("handleProxyControlMessage(" + appKey + "," + std::string(kindName(message.kind)) + window + ")");
}
void FakeRemotePeerSession::focusWindows(const std::string& subKey, const std::string& fallbackAppName,
                                         bool fromNotification) {
    record("focusWindows(" + subKey + "," + fallbackAppName + "," + flag(fromNotification) + ")");
}
std::optional<RemoteAppSummary> FakeRemotePeerSession::findRemoteApp(const std::string& bundleID) const {
    const auto lower = [](std::string text) {
        // The character is taken as unsigned because std::tolower is undefined for negative
        // values, which bytes above 127 would be where char is signed.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    for (const RemoteAppSummary& app : remoteApps_)
        if (lower(app.bundle_id) == lower(bundleID)) return app;
    return std::nullopt;
}
void FakeRemotePeerSession::openApp(const RemoteAppSummary& app, bool fromNotification) {
    record("openApp(" + app.bundle_id + "," + flag(fromNotification) + ")");
}
void FakeRemotePeerSession::openAppByBundleID(const std::string& bundleID, const std::string& fallbackName,
                                              bool fromNotification) {
    record("openAppByBundleID(" + bundleID + "," + fallbackName + "," + flag(fromNotification) + ")");
}
void FakeRemotePeerSession::closeWindows(const std::string& subKey) { record("closeWindows(" + subKey + ")"); }

// Empties the stored callbacks so that whatever they captured is let go. The assignments take no
// lock, so no other thread may be running one of these handlers meanwhile. Handlers that
// setOnEncodedFrame and its siblings also gave to a real object stay there, and a callback kept in
// graceRestored is not touched.
void FakeNeighbours::releaseHandlers() {
    inputInjector.onBeforeCloseWindow = nullptr;
    inputInjector.onDebugLog = nullptr;
    inputInjector.onCursorKindChanged = nullptr;
    inputInjector.onWindowResized = nullptr;
    inputInjector.onNormalWindowInteracted = nullptr;
    inputInjector.onWindowLeftClickReleased = nullptr;
    inputInjector.onDragOutFilesDetected = nullptr;
    clipboardSync.onSendText = nullptr;
    clipboardSync.onSendImage = nullptr;
    clipboardSync.onSendFiles = nullptr;
    clipboardSync.onStatusLog = nullptr;
    notificationMonitor.onNotification = nullptr;
    notificationMonitor.onBadgeChanged = nullptr;
    clientNotificationManager.onNotificationClicked = nullptr;
    captureManager.onEncodedFrame = nullptr;
    captureManager.onEncodedAudio = nullptr;
    captureManager.onTopologyChanged = nullptr;
    captureManager.onStatus = nullptr;
    captureManager.onWindowContentInset = nullptr;
    virtualDisplayManager.onDisplayIDChanged = nullptr;
    mobileViewportCoordinator.onWindowFitted = nullptr;
    dockProxyManager.onFocusAppRequested = nullptr;
    dockProxyManager.onCloseAppRequested = nullptr;
    dockProxyManager.onProxyConnected = nullptr;
    dockProxyManager.onProxyControlMessage = nullptr;
}

std::shared_ptr<RemotePeerSessionApi> FakeNeighbours::makeSession(const RemotePeerSessionInit& init,
                                                                  const CoreApi* core) {
    auto session = std::make_shared<FakeRemotePeerSession>(
        log, init, core ? QuorviBridge::create(*core, "session-" + std::to_string(init.sessionIndex)) : nullptr);
    log.record("RemotePeerSession.init(" + init.id + "," + std::to_string(init.sessionIndex) + "," + init.alias +
               "," + init.target + "," + std::to_string(init.port) + ")");
    // Remembered by id so that a test can reach the session the store is using; a second session
    // with the same id takes the place of the first in this map.
    madeSessions[init.id] = session;
    return session;
}

StoreNeighbours FakeNeighbours::apis(const Real& real) {
    return StoreNeighbours{
        .updater = updater,
        .communityFeed = communityFeed,
        .inputInjector = real.inputInjector ? *real.inputInjector : inputInjector,
        .captureManager = real.captureManager ? *real.captureManager : captureManager,
        .clipboardSync = real.clipboardSync ? *real.clipboardSync : clipboardSync,
        .notificationMonitor = real.notificationMonitor ? *real.notificationMonitor : notificationMonitor,
        .clientNotificationManager =
            real.clientNotificationManager ? *real.clientNotificationManager : clientNotificationManager,
        .deviceBook = real.deviceBook ? *real.deviceBook : deviceBook,
        .audioStreamer = real.audioStreamer ? *real.audioStreamer : audioStreamer,
        .virtualDisplayManager = real.virtualDisplayManager ? *real.virtualDisplayManager : virtualDisplayManager,
        .mobileViewportCoordinator =
            real.mobileViewportCoordinator ? *real.mobileViewportCoordinator : mobileViewportCoordinator,
        .dockProxyManager = real.dockProxyManager ? *real.dockProxyManager : dockProxyManager,
        .hostAppLibrary = hostAppLibrary,
    };
}

}  // namespace quorvi::app

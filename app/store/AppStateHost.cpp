// The host side of the central store: the switch with its safety warning, start, stop and restart
// of the host service, the access password, the host's status texts and the routing of its
// client's control events.
#include "app/store/AppState.hpp"

#include "app/capture/ClientStreamQualityConfig.hpp"

#include "app/l10n/L10n.hpp"
#include "app/store/ReceivedFilesInbox.hpp"

#include <QPointer>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

namespace quorvi::app {
namespace {

// Only the start of the text is compared with this prefix, since a name and link details follow
// it; the disconnect text below must match as a whole.
constexpr std::string_view kClientConnectedPrefix = "client connected: ";
constexpr std::string_view kClientDisconnectedText = "client disconnected";
// The trailing space belongs to the marker, so masking starts at the first character of the
// password itself.
constexpr std::string_view kPasswordMarker = "PIN: ";
constexpr std::string_view kPasswordMask = "******";
// The app list entry with this bundle ID stands for no single application: it is sent to the
// client but neither watched for notifications nor open to app actions.
constexpr std::string_view kFullDesktopBundleID = "__quorvi_full_desktop__";
// A restart waits this long at most for the port the stopped host released.
constexpr Duration kRestartBindWindow = std::chrono::seconds(2);
// With the two-second window this gives about twenty retries after the first attempt.
constexpr Duration kRestartBindRetry = std::chrono::milliseconds(100);
constexpr Duration kGuideAfterWarning = std::chrono::milliseconds(250);
constexpr Duration kCloseSettleDelay = std::chrono::milliseconds(220);
// Caps the grace period of a viewport spec: 600 seconds becomes 120, while 30 stays 30.
constexpr std::uint32_t kMaxGraceSeconds = 120;

// The result is a view into `text`, which must outlive it. For " ab " first is 1 and last is 2, so
// the length is 2 - 1 + 1 = 2. Text of nothing but white space gives an empty view, which
// startHostOnBoundPort treats as no preferred password.
std::string_view trimmedPassword(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A uniform index below `bound` from getrandom (rejection sampling).
std::uint32_t secureIndex(std::uint32_t bound) {
    // The largest multiple of `bound` that fits in 2^32; `bound` must not be 0. For 10 it is
    // 4294967290, so the six values above that are drawn again instead of favouring the remainders
    // 0 to 5. It needs 64 bits because a power of two such as 32 gives 2^32 itself.
    const std::uint64_t limit = (std::uint64_t{1} << 32) / bound * bound;
    for (;;) {
        std::uint32_t value = 0;
        // A failed or short read, such as one interrupted by a signal, leaves the value unusable,
        // so it is drawn again.
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) continue;
        if (value < limit) return value % bound;
    }
}

}  // namespace

// ---- Status texts -------------------------------------------------------------------------------

std::string AppState::maskHostPassword(std::string text) {
    // "started (PIN: 1234)" becomes "started (PIN: ******)". The mask has a fixed length and so
    // does not reveal the password's length.
    std::size_t from = 0;
    while ((from = text.find(kPasswordMarker, from)) != std::string::npos) {
        const std::size_t start = from + kPasswordMarker.size();
        // The password runs to the next closing bracket; without one, everything up to the end of
        // the text is masked.
        const std::size_t end = text.find(')', start);
        text.replace(start, (end == std::string::npos ? text.size() : end) - start, kPasswordMask);
        // The search resumes behind the mask, so each pass moves forward and later markers in the
        // same text are masked too.
        from = start + kPasswordMask.size();
    }
    return text;
}

bool AppState::isClientConnectedText(std::string_view text) {
    if (!text.starts_with(kClientConnectedPrefix) || !text.ends_with(')')) return false;
    // "client connected: <name> (LAN/IP)" or "client connected: <name> (<mode>, <n>ms)".
    if (text.ends_with(" (LAN/IP)")) return true;
    // The last bracket is taken because the name may hold brackets of its own, as in "Mac (work)
    // (<mode>, 12ms)". An index inside the prefix means the space found is the prefix's own, so no
    // separate bracket group follows a name.
    const std::size_t open = text.rfind(" (");
    if (open == std::string_view::npos || open < kClientConnectedPrefix.size()) return false;
    // Drops the two characters " (" in front and the ")" at the end, which leaves "<mode>, 12ms".
    const std::string_view inside = text.substr(open + 2, text.size() - open - 3);
    const std::size_t comma = inside.find(", ");
    // The mode must be a known network tier, so a name that merely ends in a bracket does not
    // count as a connection.
    if (comma == std::string_view::npos || !streamNetworkTierFromRaw(inside.substr(0, comma))) return false;
    std::string_view ms = inside.substr(comma + 2);
    if (!ms.ends_with("ms")) return false;
    ms.remove_suffix(2);
    // "12ms" passes; "ms" alone and "1.5ms" do not.
    return !ms.empty() && std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool AppState::isClientDisconnectedText(std::string_view text) { return text == kClientDisconnectedText; }

// Only the displayed text is masked. The tests read the raw text, because masking can remove the
// bracket they look for: with a client named "PIN: x" the mask would run on to the final ")".
void AppState::handleHostStatus(const std::string& rawText) {
    const std::string masked = maskHostPassword(rawText);
    setStatusLog(L10n::f("log.host_prefix", L10n::translateCoreMessage(masked)));
    if (isClientConnectedText(rawText))
        clientArrived();
    else if (isClientDisconnectedText(rawText))
        clientLeft();
}

// Starts each client from defaults: audio on, no mute wish, default stream quality and not on a
// physical LAN. Otherwise the requests of the previous client would carry over.
void AppState::clientArrived() {
    auto& n = services_.neighbours;
    setHasActiveHostClient(true);
    setIsHostSessionPhysicalLan(false);
    reconcileEffectiveCaptureScheme("client_connected");
    // stopAllHostStreams may have scheduled this restore when the last client left; it must not
    // undo the viewport under a client that came back in time.
    n.mobileViewportCoordinator.cancelDisconnectGraceRestore();
    clientRequestedAudioEnabled_ = true;
    // Empty means the client has expressed no wish, which is kept apart from an explicit false.
    clientRequestedMuteHost_.reset();
    n.captureManager.setClientQuality({});
    syncHostAudioPreferences();
    refreshIdentitySnapshot(false);
    n.clipboardSync.start();
    n.notificationMonitor.start();
    n.captureManager.requestAllKeyframes();
    // Posted, so the list is built only after this status handler has returned, and skipped if the
    // store is gone by then.
    services_.mainThread.post([self = QPointer<AppState>(this)] {
        if (self) self->pushHostAppListToClient(false);
    });
}

// Undoes clientArrived and also forgets the measured link, so tier, round trip time and badge do
// not describe a client that has left. The host itself keeps running.
void AppState::clientLeft() {
    auto& n = services_.neighbours;
    setHasActiveHostClient(false);
    setIsHostSessionPhysicalLan(false);
    setIsVirtualDisplayFallbackForWan(false);
    reconcileEffectiveCaptureScheme("disconnected");
    clientRequestedAudioEnabled_ = true;
    clientRequestedMuteHost_.reset();
    lastHostLinkTier_.reset();
    lastHostLinkRTT_ = 0;
    setHostLinkBadge("");
    n.captureManager.setNetworkTier(StreamNetworkTier::lan);
    n.captureManager.setLinkRTTMs(0);
    n.captureManager.setClientQuality({});
    n.notificationMonitor.stop();
    // Clipboard sync also serves the sessions in which this machine is connected to other hosts,
    // so it stops only when none of those is left.
    if (connectedHostCount() == 0) n.clipboardSync.stop();
    // From here no process can be the target of an app action until a new list is pushed.
    listedApps_.clear();
    services_.mainThread.post([self = QPointer<AppState>(this)] {
        if (self) self->stopAllHostStreams();
    });
}

// Besides sending the list, this rebuilds listedApps_, the pairs of pid and bundle ID that
// appActionTargetAllowed accepts. Each push replaces the earlier pairs, so a pid from an older
// list stops being valid.
void AppState::pushHostAppListToClient(bool includeInstalled) {
    auto& n = services_.neighbours;
    const std::vector<RemoteAppSummary> apps =
        n.hostAppLibrary.buildAppList(includeInstalled, n.virtualDisplayManager.displayID());
    std::vector<std::pair<std::string, std::string>> watched;
    listedApps_.clear();
    for (const RemoteAppSummary& app : apps) {
        // These entries still go to the client, since the full `apps` list is sent below.
        if (app.is_installed_only || app.bundle_id == kFullDesktopBundleID) continue;
        watched.emplace_back(app.bundle_id, app.name);
        // An entry with pid 0 has no process to act on: its notifications are watched, but it is
        // not an allowed target.
        if (app.pid != 0) listedApps_.emplace_back(app.pid, app.bundle_id);
    }
    n.notificationMonitor.updateWatchedApps(watched);
    hostBridge_->sendAppList(apps);
}

// ---- Control events -----------------------------------------------------------------------------

void AppState::setupHostCallbacks() {
    // The pointer is tested inside the posted task rather than in the callback, because the store
    // may be destroyed while the task waits in the queue.
    hostBridge_->setOnStatus([self = QPointer<AppState>(this), &mainThread = services_.mainThread](std::string text) {
        mainThread.post([self, text = std::move(text)] {
            if (self) self->handleHostStatus(text);
        });
    });
    // The injector is reached on the core's thread; everything else crosses to the main thread.
    hostBridge_->setOnControlEvent(
        [self = QPointer<AppState>(this), &injector = services_.neighbours.inputInjector,
         &main = services_.mainThread](ControlEventMessage event) {
            // Keep this list in step with routeHostControlEvent. A type named only there goes to
            // the injector instead, and one named only here is dropped without a message. The
            // array size must match as well: unused slots would be empty strings and match an
            // event with an empty type.
            static constexpr std::array<std::string_view, 12> kMainThreadTypes = {
                "link_quality",  "stream_quality",   "congestion_hint", "list_apps_req",
                "mobile_viewport", "app_action",     "start_session",   "stop_session",
                "request_keyframe", "audio_control", "clipboard_sync",  "file_drop"};
            if (std::find(kMainThreadTypes.begin(), kMainThreadTypes.end(), event.type) == kMainThreadTypes.end()) {
                injector.handleControlEvent(event);
                return;
            }
            routeHostControlEvent(std::move(event), self, main);
        });
}

// Runs on the core's thread: reads what the action needs, then posts the action; the store itself
// is touched only on the main thread.
void AppState::routeHostControlEvent(ControlEventMessage event, QPointer<AppState> self, Executor& main) {
    // Wraps an action so that it runs on the main thread and receives the store only if it still
    // exists then.
    const auto post = [&main, self](auto action) {
        main.post([self, action = std::move(action)] {
            if (self) action(*self);
        });
    };
    const std::string& type = event.type;
    if (type == "link_quality" || type == "stream_quality") {
        // The event is moved into the task, so the task compares its own event.type; `type` refers
        // to the moved-from event and must not be read after this.
        post([event = std::move(event)](AppState& s) {
            if (event.type == "link_quality")
                s.handleLinkQuality(event);
            else
                s.applyStreamQuality(event);
        });
    } else if (type == "mobile_viewport") {
        // The request is extracted here on the core's thread, so only the finished request crosses
        // over.
        post([request = MobileViewportRequest::fromEvent(event)](AppState& s) { s.handleMobileViewportRequest(request); });
    } else if (type == "congestion_hint") {
        post([window = event.window_id.value_or(0)](AppState& s) {
            s.services_.neighbours.captureManager.handleCongestion(window);
        });
    } else if (type == "list_apps_req") {
        // Without the field, apps that are installed but not running are left out.
        post([installed = event.include_installed.value_or(false)](AppState& s) {
            s.pushHostAppListToClient(installed);
        });
    } else if (type == "app_action") {
        // Missing fields become 0 or empty, so an event without an action number is handled as
        // action 0.
        post([action = event.action.value_or(0), bundle = event.bundle_id.value_or(""), pid = event.pid.value_or(0),
              window = event.window_id.value_or(0)](AppState& s) { s.performAppAction(action, bundle, pid, window); });
    } else if (type == "start_session") {
        post([window = event.window_id.value_or(0), bundle = event.bundle_id.value_or("")](AppState& s) {
            s.startSharing(window, bundle);
        });
    } else if (type == "stop_session") {
        // A stop has no default target: without a window ID the event is ignored.
        if (!event.window_id) return;
        post([window = *event.window_id](AppState& s) { s.services_.neighbours.captureManager.stopWindow(window); });
    } else if (type == "request_keyframe") {
        post([window = event.window_id.value_or(0)](AppState& s) {
            s.services_.neighbours.captureManager.requestKeyframe(window);
        });
    } else if (type == "audio_control") {
        // Both wishes are replaced together. An event that carries only mute_host therefore sets
        // audio back to enabled, and one without mute_host clears an earlier mute wish.
        post([enabled = event.audio_enabled.value_or(true), mute = event.mute_host](AppState& s) {
            s.clientRequestedAudioEnabled_ = enabled;
            s.clientRequestedMuteHost_ = mute;
            s.syncHostAudioPreferences();
        });
    } else if (type == "clipboard_sync") {
        post([hash = event.content_hash.value_or(""), kind = event.clip_kind.value_or(0), text = event.text,
              mime = event.mime_type, image = event.image_b64](AppState& s) {
            s.services_.neighbours.clipboardSync.applyRemoteClipboard(hash, kind, text, mime, image);
        });
    } else if (type == "file_drop") {
        // The window ID must be present but may be 0, which handleFileDrop takes as a file for the
        // clipboard.
        if (!event.window_id || !event.local_path || event.local_path->empty()) return;
        post([window = *event.window_id, path = *event.local_path](AppState& s) { s.handleFileDrop(window, path); });
    }
}

void AppState::applyStreamQuality(const ControlEventMessage& event) {
    services_.neighbours.captureManager.setClientQuality(clientStreamQualityFromEvent(event));
}

// A window ID shares that one window; 0 shares the application by its bundle ID. The injector
// learns the virtual display before sharing begins, so input is not aimed at an outdated display
// ID.
void AppState::startSharing(std::uint32_t windowID, const std::string& bundleID) {
    auto& n = services_.neighbours;
    n.captureManager.setRelocationPaused(false);
    if (effectiveUseVirtualDisplay()) n.inputInjector.setVirtualDisplayID(n.virtualDisplayManager.displayID());
    if (windowID != 0)
        n.captureManager.focusAndShareSpecificWindow(bundleID, windowID);
    else
        n.captureManager.addSharedApp(bundleID);
}

// Pid and bundle ID must match within the same listed entry; a listed pid paired with another
// listed app's bundle ID is refused.
bool AppState::appActionTargetAllowed(std::uint32_t pid, const std::string& bundleID) const {
    // A larger value would turn negative in the signed casts here and in performAppAction.
    if (pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    // The client may not act on the host application itself, even if it appears in the list.
    if (static_cast<pid_t>(pid) == getpid()) return false;
    return std::any_of(listedApps_.begin(), listedApps_.end(),
                       [&](const auto& listed) { return listed.first == pid && listed.second == bundleID; });
}

void AppState::performAppAction(std::int32_t action, const std::string& bundleID, std::uint32_t pid,
                                std::uint32_t windowID) {
    auto& n = services_.neighbours;
    const auto pushList = [this] { pushHostAppListToClient(false); };
    // Actions that reach a process act only on one this client was shown.
    const bool reachesProcess = action >= 1 && action <= 4 && (pid != 0 || action != 2);
    // Actions 1, 3 and 4 are checked even with pid 0, which is never listed, so they are refused.
    // Action 2 with pid 0 names only a window and passes without the check.
    if (reachesProcess && !appActionTargetAllowed(pid, bundleID)) {
        services_.logger.warn("HOST", "app action " + std::to_string(action) + " refused: pid " + std::to_string(pid) +
                                          " is not an application listed to the client");
        // The refusal may come from an outdated list on the client, so it gets a fresh one.
        pushList();
        return;
    }
    const auto pidValue = static_cast<std::int32_t>(pid);
    switch (action) {
        case 0:
            n.captureManager.focusAndShareSpecificWindow(bundleID, windowID);
            if (windowID != 0) n.mobileViewportCoordinator.fitNewlyAdoptedWindowIfNeeded(windowID, {});
            break;
        case 1: n.hostAppLibrary.openNewWindow(bundleID, pidValue); break;
        case 2:
            // Nothing to close; the break still leads to the list push at the end.
            if (windowID == 0) break;
            // The pending restore is cancelled first so that it cannot fire on a closed window.
            // The ledger is written only if the window really was put back.
            n.mobileViewportCoordinator.cancelSwitchRestore(windowID);
            if (n.mobileViewportCoordinator.restorePlacedWindow(windowID)) n.mobileViewportCoordinator.saveLedger();
            n.hostAppLibrary.closeWindowSafely(windowID, pidValue);
            // The window server needs a moment before the closed window leaves its list.
            services_.timers
                .after(kCloseSettleDelay,
                       [self = QPointer<AppState>(this)] {
                           if (!self) return;
                           // Capture is brought up to date first, then the client is told.
                           self->services_.neighbours.captureManager.syncAppWindows(true);
                           self->pushHostAppListToClient(false);
                       })
                .detach();
            // Skips the immediate push below, which could still show the closing window; the timer
            // sends the list instead.
            return;
        case 3:
        // Both quit the application; only action 4 passes true as the last argument.
        case 4: n.hostAppLibrary.quitApplication(bundleID, pidValue, action == 4); break;
        // An unknown action changes nothing, and the client just receives the list.
        default: break;
    }
    pushList();
}

std::optional<std::filesystem::path> AppState::receivedFileInInbox(const std::string& localPath) const {
    // Without a configured inbox every file is refused, as there is no directory to check the path
    // against.
    if (services_.inboxDir.empty()) return std::nullopt;
    return resolveInboxFile(localPath, services_.inboxDir);
}

void AppState::handleFileDrop(std::uint32_t windowID, const std::string& localPath) {
    const auto file = receivedFileInInbox(localPath);
    if (!file) {
        services_.logger.warn("HOST", "dropped file refused: not a regular file in the inbox: " + localPath);
        return;
    }
    // The queue functions check the path against the inbox again and batch files by window, with 0
    // as the clipboard's key.
    if (windowID != 0)
        enqueueDroppedFileForPaste(windowID, *file);
    else
        enqueueClipboardFile(*file);
}


// ---- Host service control -----------------------------------------------------------------------

void AppState::toggleHostService() {
    // The stop is posted, so the caller finishes before the service is torn down.
    if (isHostRunning_) {
        services_.mainThread.post([self = QPointer<AppState>(this)] {
            if (self) self->stopHostService();
        });
        return;
    }
    if (suppressAntiFraudWarning_) {
        continueStartHostAfterWarning();
        return;
    }
    // The start pauses here and goes on in confirmAntiFraudWarning or ends in
    // cancelAntiFraudWarning.
    setShowingAntiFraudSheet(true);
}

void AppState::confirmAntiFraudWarning(bool dontShowAgain) {
    if (dontShowAgain) setSuppressAntiFraudWarning(true);
    antiFraudConfirmedForCurrentAttempt_ = true;
    setShowingAntiFraudSheet(false);
    // Permissions are read again because they may have changed while the sheet was open.
    setHasAccessibilityPermission(services_.permissions.accessibilityTrusted());
    setHasScreenRecordingPermission(services_.permissions.screenCapturePreflight());
    if (hasAllHostPermissions()) {
        // The confirmation counts for one attempt. It is cleared when the start goes ahead here
        // and stays set while the permission guide is still to come.
        antiFraudConfirmedForCurrentAttempt_ = false;
        startHost();
        return;
    }
    services_.timers
        .after(kGuideAfterWarning,
               [self = QPointer<AppState>(this)] {
                   if (self) self->continueStartHostAfterWarning();
               })
        .detach();
}

void AppState::cancelAntiFraudWarning() {
    antiFraudConfirmedForCurrentAttempt_ = false;
    setShowingAntiFraudSheet(false);
    setStatusLog(std::string(L10n::t("log.host_cancelled")));
}

// Also reached directly from toggleHostService when the warning is suppressed, so it reads the
// permissions itself instead of relying on the caller.
void AppState::continueStartHostAfterWarning() {
    setHasAccessibilityPermission(services_.permissions.accessibilityTrusted());
    setHasScreenRecordingPermission(services_.permissions.screenCapturePreflight());
    if (hasAllHostPermissions()) {
        startHost();
        return;
    }
    setPermissionCheckFeedback("");
    // Remembers that the user wanted to start, so the wish is not lost while permissions are being
    // granted.
    setPendingStartHostAfterPermission(true);
    setShowingPermissionGuideSheet(true);
    if (services_.permissions.displayShortfall())
        setStatusLog(L10n::f("log.host_need_x11", missingHostPermissionSummary()));
    else
        setStatusLog(L10n::f("log.host_need_perms", missingHostPermissionSummary()));
    // Either of the two capture permissions is enough to skip the poll, so a missing accessibility
    // permission alone does not trigger it.
    if (!hasScreenRecordingPermission_ && !hasDirectCapturePermission_)
        services_.mainThread.post([self = QPointer<AppState>(this)] {
            if (self) self->pollPermissionsInGuideSheet(false);
        });
}

// Reports a failure in the status log. startHostOnBoundPort stays silent about it, so the restart
// loop can call it repeatedly without a message for each attempt.
bool AppState::startHost() {
    refreshPermission();
    if (startHostOnBoundPort()) return true;
    setStatusLog(std::string(L10n::t("log.host_start_failed")));
    return false;
}

bool AppState::startHostOnBoundPort() {
    // This is a view into hostPIN_, so it is copied into a string for the call and must not be
    // used after setHostPIN below.
    const std::string_view preferred = trimmedPassword(hostPIN_);
    const auto started = hostBridge_->startHost(
        hostPort_, preferred.empty() ? std::nullopt : std::optional<std::string>(std::string(preferred)));
    if (!started) return false;
    // The port and password are taken from the result, not from the request: a blank password is
    // replaced by the one the host started with.
    setHostPort(started->boundPort);
    setHostPIN(started->pin);
    setIsHostRunning(true);
    syncHostDiagState();
    refreshIdentitySnapshot(false);
    reconcileEffectiveCaptureScheme("host_started");
    return true;
}

void AppState::stopHostService() {
    auto& n = services_.neighbours;
    // A restart still waiting must not bring the host back after this stop.
    hostRestartTimer_.cancel();
    setHasActiveHostClient(false);
    setIsHostSessionPhysicalLan(false);
    setIsVirtualDisplayFallbackForWan(false);
    // Windows are restored and captures ended while the host and the virtual display still exist;
    // the core is stopped after that.
    n.mobileViewportCoordinator.restoreAll(true);
    n.captureManager.stopAll();
    setActiveStreamCount(0);
    syncHostDiagState();
    setHostLinkBadge("");
    n.captureManager.setNetworkTier(StreamNetworkTier::lan);
    services_.core.stop_host(hostBridge_->runtime());
    n.inputInjector.setAuthorizedWindows({});
    n.inputInjector.setMobileViewportTarget(false, 0);
    // The injector lets go of the display ID before the display is destroyed.
    n.inputInjector.setVirtualDisplayID(0);
    n.virtualDisplayManager.destroyVirtualDisplay();
    // Withdraws the permitted app action targets together with the service.
    listedApps_.clear();
    setIsHostRunning(false);
    rawCoordStatus_.clear();
    lastHostLinkTier_.reset();
    lastHostLinkRTT_ = 0;
    setCoordStatusText(std::string(L10n::t("host.not_listening")));
    setStatusLog(std::string(L10n::t("log.host_stopped")));
}

// Ends the streams but leaves the host listening for the next client; unlike stopHostService it
// does not stop the core.
void AppState::stopAllHostStreams() {
    auto& n = services_.neighbours;
    n.captureManager.stopAll();
    setActiveStreamCount(0);
    syncHostDiagState();
    n.inputInjector.setAuthorizedWindows({});
    // An empty topology tells the other side that no windows are shared any more.
    hostBridge_->sendWindowTopology({});
    const auto spec = n.mobileViewportCoordinator.activeSpec();
    if (spec && spec->enabled) {
        // With an active mobile viewport the layout is kept for a grace period, so a client that
        // reconnects in time finds it unchanged; clientArrived cancels the restore.
        n.mobileViewportCoordinator.scheduleDisconnectGraceRestore(
            std::min(spec->disconnectGraceSecs, kMaxGraceSeconds), effectiveUseVirtualDisplay(),
            [self = QPointer<AppState>(this)] {
                if (!self) return;
                auto& injector = self->services_.neighbours.inputInjector;
                injector.setMobileViewportTarget(false, 0);
                // Asked again when the grace period ends, since the display mode may have changed
                // since the client left.
                if (!self->effectiveUseVirtualDisplay()) injector.setVirtualDisplayID(0);
            });
    } else {
        n.inputInjector.setMobileViewportTarget(false, 0);
        // A virtual display that is still in use is kept for the next client.
        if (!effectiveUseVirtualDisplay()) {
            n.inputInjector.setVirtualDisplayID(0);
            n.virtualDisplayManager.destroyVirtualDisplay();
        }
    }
    setStatusLog(std::string(L10n::t("log.host_streams_stopped")));
}

// Used by regenerateHostPIN when the core returns no code.
std::string AppState::localAccessCode(bool strong) {
    if (!strong) return formatPIN(secureDrawPIN());
    static constexpr std::string_view kStrongAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    // The alphabet has 32 characters, without the easily confused I, O, 0 and 1. As 32 divides
    // 2^32, no draw is rejected for bias, and eight characters give 2^40 possible codes.
    for (int i = 0; i < 8; ++i) code += kStrongAlphabet[secureIndex(kStrongAlphabet.size())];
    return code;
}

void AppState::regenerateHostPIN(bool strong) {
    std::string code;
    // The core owns the allocation, so the text is copied first and then handed back to
    // free_string. Both a null pointer and an empty code lead to the local fallback.
    if (char* made = services_.core.generate_access_code(strong)) {
        code = made;
        services_.core.free_string(made);
    }
    if (code.empty()) code = localAccessCode(strong);
    setHostPIN(std::move(code));
    if (!isHostRunning_) return;
    // The running host still admits the old password: it starts again with the new one, on the
    // port it holds, which the stop releases shortly.
    const std::uint16_t port = hostPort_;
    // Must come before the retry: it cancels an older restart timer and clears isHostRunning_,
    // without which retryHostStartUntil would return at once.
    stopHostService();
    setHostPort(port);
    retryHostStartUntil(services_.timers.now() + kRestartBindWindow);
}

void AppState::retryHostStartUntil(SteadyTime deadline) {
    // Something else may have started the host between two attempts, and that ends the retries.
    if (isHostRunning_) return;
    if (startHostOnBoundPort()) return;
    // Gives up if the next attempt would fall after the deadline: at 1.95 s into a 2 s window,
    // 1.95 + 0.1 is too late. Only this final failure is reported.
    if (services_.timers.now() + kRestartBindRetry > deadline) {
        setStatusLog(std::string(L10n::t("log.host_start_failed")));
        return;
    }
    // The handle is kept, not detached, so that stopHostService can cancel the next attempt. The
    // deadline is passed on unchanged, which bounds the whole series rather than each try.
    hostRestartTimer_ = services_.timers.after(kRestartBindRetry, [this, deadline] { retryHostStartUntil(deadline); });
}

}  // namespace quorvi::app

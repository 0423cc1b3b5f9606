// The store's wiring of its managers: the forwarders that carry each manager's events to the core,
// to another manager or to the store, the settings pushed at construction, and the routing of dock
// and notification clicks to client sessions.
#include "app/store/AppState.hpp"
#include "app/l10n/L10n.hpp"
#include "app/store/MainPanelCoordinator.hpp"

#include <QPointer>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace quorvi::app {
namespace {

// The drag-out marker: a file sent with this window id goes to the client's drag-out.
constexpr std::uint32_t kDragOutWindowID = 0xFFFFFFFE;

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// unsigned char parameters matter too: std::tolower is undefined for negative values other than
// EOF.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The result has at least one piece, so callers may use front() on it: "" gives one empty piece,
// "s1" gives itself, and "s1::" gives "s1" and an empty one. The separator must not be empty, or
// the search would never advance.
std::vector<std::string> splitAll(const std::string& text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        if (at == std::string::npos) break;
        pieces.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

}  // namespace

// The callbacks reach their goal in three ways, and a new one has to pick the right one. Some hold
// the host bridge or a neighbour and never touch the store; some call the store in place through
// the weak pointer; those made with onMain are posted, for events that must not work on the store
// inside the caller's own call.
void AppState::setupSharedManagers() {
    StoreNeighbours& managers = services_.neighbours;
    const QPointer<AppState> weak(this);
    Executor& mainThread = services_.mainThread;
    // Runs `fn` on the store in a new main-thread task, once the caller has returned.
    const auto onMain = [weak, &mainThread](std::function<void(AppState&)> fn) {
        // The pointer is tested when the task runs, not when it is posted, so a store destroyed in
        // between is skipped. The function is moved into the task and must own what it uses, as
        // the event's arguments may be gone by then.
        mainThread.post([weak, fn = std::move(fn)] {
            if (weak) fn(*weak);
        });
    };

    syncHostAudioPreferences();

    // Media: from the producer's thread straight into the core, uncopied; the host bridge is held
    // so that it outlives every frame in flight. The core's answer is not used.
    managers.captureManager.setOnEncodedFrame(
        [bridge = hostBridge_, &core = services_.core](std::uint8_t codec, std::uint8_t flags, std::uint32_t windowID,
                                                       std::uint64_t timestampUS, std::uint16_t width,
                                                       std::uint16_t height, std::span<const std::uint8_t> data) {
            // The runtime is asked of the bridge for each frame instead of being captured once, so
            // a frame goes to the one the bridge has at that moment.
            core.send_video_frame(bridge->runtime(), codec, flags, windowID, timestampUS, width, height, data.data(),
                                  data.size());
        });
    managers.captureManager.setOnEncodedAudio(
        [bridge = hostBridge_, &core = services_.core](std::uint8_t codec, std::uint8_t flags, std::uint8_t channels,
                                                       std::uint32_t sampleRate, std::uint64_t timestampUS,
                                                       std::span<const std::uint8_t> data) {
            core.send_audio_frame(bridge->runtime(), codec, flags, channels, sampleRate, timestampUS, data.data(),
                                  data.size());
        });

    // The resize is reported before the keyframe is requested, so that the request follows the
    // news of the new size.
    managers.mobileViewportCoordinator.setOnWindowFitted([weak](std::uint32_t windowID) {
        if (!weak) return;
        auto& capture = weak->services_.neighbours.captureManager;
        capture.notifyWindowResized(windowID);
        capture.requestKeyframe(windowID);
    });
    managers.inputInjector.setOnBeforeCloseWindow([onMain](std::uint32_t windowID) {
        onMain([windowID](AppState& state) {
            auto& viewport = state.services_.neighbours.mobileViewportCoordinator;
            // A delayed restore left pending would later act on a window that has been closed. The
            // ledger is written only when restorePlacedWindow reports that it put something back.
            viewport.cancelSwitchRestore(windowID);
            if (viewport.restorePlacedWindow(windowID)) viewport.saveLedger();
        });
    });
    managers.captureManager.setOnTopologyChanged([weak](const std::vector<WindowTopologyItem>& items) {
        if (weak) weak->forwardTopology(items);
    });
    // This captures the injector itself, not the store, so the injector has to live as long as the
    // display manager can call back.
    managers.virtualDisplayManager.setOnDisplayIDChanged(
        [&injector = managers.inputInjector](std::uint32_t displayID) { injector.setVirtualDisplayID(displayID); });
    managers.captureManager.setOnStatus([weak](const std::string& text) {
        if (weak) weak->setStatusLog(L10n::f("log.host_prefix", text));
    });
    managers.captureManager.setOnWindowContentInset(
        [&injector = managers.inputInjector](std::uint32_t windowID, double insetX, double insetY) {
            injector.setContentInset(windowID, insetX, insetY);
        });

    managers.captureManager.setVirtualDisplayManager(&managers.virtualDisplayManager);
    // Capture starts without the virtual display whatever captureScheme_ holds; its manager is
    // handed over first so that the mode can be switched on later.
    managers.captureManager.setUseVirtualDisplayMode(false);
    // From here on the managers receive the values the store holds now, so the preferences must be
    // loaded before this method runs.
    managers.captureManager.setDynamicResolutionEnabled(dynamicResolutionBoost_);
    managers.captureManager.setTargetFPS(targetFPS_);
    managers.inputInjector.setSilentMode(silentClickMode_);
    managers.inputInjector.setHoverCursorSync(hoverCursorSync_);
    services_.sleepPreventer.setEnabled(preventDisplaySleep_);

    managers.clipboardSync.setEnabled(clipboardSyncEnabled_);
    // The inner lambda captures the text and hash by reference. That holds only because
    // forwardClipboardToPeers calls it before returning; if sending were ever deferred, they would
    // have to be copied.
    managers.clipboardSync.setOnSendText([weak](const std::string& hash, const std::string& text) {
        if (weak) weak->forwardClipboardToPeers([&](QuorviBridge& bridge) { bridge.sendClipboardText(hash, text); });
    });
    managers.clipboardSync.setOnSendImage(
        [weak](const std::string& hash, const std::string& mimeType, std::span<const std::uint8_t> data) {
            if (weak)
                weak->forwardClipboardToPeers(
                    [&](QuorviBridge& bridge) { bridge.sendClipboardImage(hash, mimeType, data); });
        });
    // Each file goes to every peer before the next one starts. The status line counts files, not
    // deliveries: two files sent to three peers are reported as 2.
    managers.clipboardSync.setOnSendFiles([weak](const std::vector<std::string>& files) {
        if (!weak) return;
        for (const std::string& file : files)
            weak->forwardClipboardToPeers([&](QuorviBridge& bridge) { bridge.sendFileBlob(0, 0, 0, file); });
        weak->setStatusLog(L10n::f("log.clipboard_syncing_files", static_cast<std::int64_t>(files.size())));
    });
    managers.clipboardSync.setOnStatusLog([weak](const std::string& text) {
        if (weak) weak->setStatusLog(L10n::f("log.clipboard_prefix", text));
    });

    // One setting governs both directions: the notifications read on this machine and those shown
    // here for remote sessions.
    managers.notificationMonitor.setEnabled(notificationSyncEnabled_);
    managers.clientNotificationManager.setEnabled(notificationSyncEnabled_);
    // From the monitor's own queue: of the store only the host bridge, which never changes.
    managers.notificationMonitor.setOnNotification(
        [bridge = hostBridge_](const std::string& bundleID, const std::string& title, const std::string& subtitle,
                               const std::string& body) {
            // Wall-clock milliseconds since the Unix epoch, because the receiver is another
            // machine and a steady clock's values mean nothing there.
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            bridge->sendNotification(bundleID, title, subtitle, body, static_cast<std::uint64_t>(now.count()));
        });
    managers.notificationMonitor.setOnBadgeChanged(
        [bridge = hostBridge_](const std::string& bundleID, const std::string& badgeText) {
            bridge->sendBadgeUpdate(bundleID, badgeText);
        });
    managers.clientNotificationManager.setOnNotificationClicked(
        [weak](const std::string& compositeKey, const std::string& fallbackAppName) {
            if (weak) weak->handleDockOrNotificationFocus(compositeKey, fallbackAppName, true);
        });
    // A click may have come in before the handler above was set. It is fetched after the handler
    // is in place, so none falls between the two. No coordinator need be attached yet; the focus
    // handler allows for that.
    if (const auto click = managers.clientNotificationManager.takePendingClick())
        handleDockOrNotificationFocus(click->compositeKey, click->fallbackAppName, true);

    managers.inputInjector.setOnDebugLog([onMain](const std::string& text) {
        onMain([text](AppState& state) { state.setStatusLog(L10n::f("log.input_prefix", text)); });
    });
    // The cursor kind goes straight to the bridge without a main-thread task, as it needs nothing
    // else of the store.
    managers.inputInjector.setOnCursorKindChanged([bridge = hostBridge_](const std::string& kind) {
        bridge->sendCursorUpdate(kind);
    });
    managers.inputInjector.setOnWindowResized([onMain](std::uint32_t windowID) {
        onMain([windowID](AppState& state) { state.services_.neighbours.captureManager.notifyWindowResized(windowID); });
    });
    managers.inputInjector.setOnNormalWindowInteracted([onMain](std::uint32_t windowID) {
        onMain([windowID](AppState& state) {
            auto& capture = state.services_.neighbours.captureManager;
            // Window 0 names no window, so the last interacted window and the sequence number stay
            // as they are, but the sync below is still scheduled.
            if (windowID != 0) {
                capture.setLastInteractedWindowID(windowID);
                capture.setInteractionSeq(capture.interactionSeq() + 1);  // unsigned: wraps
            }
            capture.schedulePostInteractionSync();
        });
    });
    managers.inputInjector.setOnWindowLeftClickReleased(
        [onMain](std::uint32_t windowID, double relX, double relY, double width, double height) {
            // Captured by copy, because the task runs after the injector's call has returned.
            onMain([=](AppState& state) {
                state.services_.neighbours.captureManager.notifyWindowLeftClickReleased(windowID, relX, relY, width,
                                                                                        height);
            });
        });
    managers.inputInjector.setOnDragOutFilesDetected([onMain](const std::vector<std::string>& files) {
        onMain([files](AppState& state) {
            // Tested inside the task, so files detected just before the host stopped are dropped
            // without a status line.
            if (!state.isHostRunning_) return;
            for (const std::string& file : files) state.hostBridge_->sendFileBlob(kDragOutWindowID, 0, 0, file);
            state.setStatusLog(L10n::f("log.host_dragout_files", static_cast<std::int64_t>(files.size())));
        });
    });

    managers.dockProxyManager.setOnFocusAppRequested([weak](const std::string& appKey) {
        if (weak) weak->handleDockOrNotificationFocus(appKey, "", false);
    });
    managers.dockProxyManager.setOnCloseAppRequested([weak](const std::string& appKey) {
        if (weak) weak->handleDockClose(appKey);
    });
    // The part of the key before the first "::" is the session's id, as in "s1::app". The session
    // still receives the whole key. An event for a session that has since been removed is ignored.
    managers.dockProxyManager.setOnProxyConnected([weak](const std::string& appKey) {
        if (!weak) return;
        const auto session = weak->sessions_.find(splitAll(appKey, "::").front());
        if (session != weak->sessions_.end()) session->second->handleProxyConnected(appKey);
    });
    managers.dockProxyManager.setOnProxyControlMessage([weak](const std::string& appKey,
                                                                   const ProxyToParentControl& message) {
        if (!weak) return;
        const auto session = weak->sessions_.find(splitAll(appKey, "::").front());
        if (session != weak->sessions_.end()) session->second->handleProxyControlMessage(appKey, message);
    });
}

// The coordinator is kept as a plain pointer and must stay alive while the store may use it. The
// three callbacks share one pending activation transfer: becoming active performs it or drops it,
// an explicit wish for the main panel clears it, and resigning active is noted with the proxies.
// The return value of the first tells whether the activation was used for a transfer.
void AppState::attachMainPanelCoordinator(MainPanelCoordinator& coordinator) {
    coordinator_ = &coordinator;
    const QPointer<AppState> weak(this);
    coordinator.onApplicationBecameActiveForPendingTransfer = [weak] {
        if (!weak) return false;
        auto& proxies = weak->services_.neighbours.dockProxyManager;
        const auto transfer = proxies.pendingActivationTransfer();
        if (!transfer) return false;
        // A transfer is already too late at exactly expiresAt. It is then cleared, so that a later
        // activation does not find it again.
        if (weak->services_.timers.now() < transfer->expiresAt) {
            proxies.performActivationTransfer(transfer->appKey, transfer->windowID);
            return true;
        }
        proxies.clearPendingActivationTransfer();
        return false;
    };
    // Without this, a transfer still pending could take the next activation away from the panel
    // that was asked for.
    coordinator.onExplicitMainPanelRequested = [weak] {
        if (weak) weak->services_.neighbours.dockProxyManager.clearPendingActivationTransfer();
    };
    coordinator.onApplicationResignedActive = [weak] {
        if (weak) weak->services_.neighbours.dockProxyManager.noteParentResignedActive();
    };
}

// Runs on each topology change from the capture manager. The injector learns the windows before
// the client does, so that input for a newly shown window is not turned away when the client
// reacts at once. An empty list authorizes no window and sets the stream count to 0.
void AppState::forwardTopology(const std::vector<WindowTopologyItem>& items) {
    setActiveStreamCount(static_cast<std::int64_t>(items.size()));
    syncHostDiagState();
    // Input reaches only what the client is shown (the desktop's id is in the topology while the
    // desktop is shared).
    std::vector<std::uint32_t> shown;
    shown.reserve(items.size());
    for (const WindowTopologyItem& item : items) shown.push_back(item.window_id);
    services_.neighbours.inputInjector.setAuthorizedWindows(std::move(shown));
    hostBridge_->sendWindowTopology(items);
    // Just the first item of kind 0 is considered for the fit; without one there is nothing more
    // to do.
    const auto primary =
        std::find_if(items.begin(), items.end(), [](const WindowTopologyItem& item) { return item.kind == 0; });
    if (primary == items.end()) return;
    const auto& spec = services_.neighbours.mobileViewportCoordinator.activeSpec();
    // A spec that names a window was already dealt with by handleMobileViewportRequest. What
    // remains is an enabled request with target 0, which takes the window found here.
    if (!spec || !spec->enabled || spec->targetWindowID != 0) return;
    services_.neighbours.mobileViewportCoordinator.fitNewlyAdoptedWindowIfNeeded(
        primary->window_id, [weak = QPointer<AppState>(this)] {
            if (weak) weak->services_.neighbours.captureManager.syncAppWindows(true);
        });
}

// Calls send at once for each peer, in both roles this machine can have: with the host running and
// two of three sessions connected it runs three times, and with no peer not at all.
void AppState::forwardClipboardToPeers(const std::function<void(QuorviBridge&)>& send) {
    if (isHostRunning_) send(*hostBridge_);
    // A session can be listed without a bridge or while it is not connected, so both are tested
    // before the bridge is used.
    for (const auto& [id, session] : sessions_)
        if (QuorviBridge* bridge = session->bridge();
            bridge != nullptr && session->phase().kind == RemoteSessionPhase::Kind::connected)
            send(*bridge);
}

// Splits the key into session and sub key, then tries the least disruptive action first: focus
// what is open, and only then open an app. The main panel is dealt with before the key is checked,
// so even a click that leads nowhere affects it.
void AppState::handleDockOrNotificationFocus(const std::string& compositeKey, const std::string& fallbackAppName,
                                             bool fromNotification) {
    // Null until attachMainPanelCoordinator has run, as with a click taken up during setup.
    if (coordinator_ != nullptr) {
        if (fromNotification)
            coordinator_->cancelPendingAutoShowAndSuppressMainPanel(true);
        else
            coordinator_->markRemoteWindowFocusRequested();
    }
    // Cuts at the first "::" only, so "s1::a::b" gives session "s1" and sub key "a::b".
    const std::size_t separator = compositeKey.find("::");
    if (separator == std::string::npos) {
        services_.logger.warn("NOTIF", "invalid focus compositeKey=" + compositeKey);
        return;
    }
    const std::string sessionID = compositeKey.substr(0, separator);
    const std::string subKey = compositeKey.substr(separator + 2);
    const auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) {
        services_.logger.warn("NOTIF", "focus target session not found sid=" + sessionID + " subKey=" + subKey);
        return;
    }
    RemotePeerSessionApi& session = *found->second;
    const bool connected = session.phase().kind == RemoteSessionPhase::Kind::connected;
    // A local copy, so the entry found below stays valid even if focusing changes the session's
    // own list.
    const std::vector<std::string> opened = session.openedBundleIDs();
    if (fromNotification) {
        const bool isOpen = std::find(opened.begin(), opened.end(), subKey) != opened.end();
        services_.logger.info("NOTIF", "routing click sid=" + sessionID + " subKey=" + subKey +
                                           " connected=" + (connected ? "true" : "false") +
                                           " opened=" + (isOpen ? "true" : "false"));
    }
    // A click does not reconnect the session; it is only logged.
    if (!connected) {
        services_.logger.warn("NOTIF", "session disconnected on click sid=" + sessionID + " subKey=" + subKey);
        return;
    }
    // An exact match wins over one that differs in case. Either way the session gets its own
    // spelling: for the sub key "editor.app" and an open "Editor.App", the latter is passed on.
    auto entry = std::find(opened.begin(), opened.end(), subKey);
    if (entry == opened.end())
        entry = std::find_if(opened.begin(), opened.end(),
                             [&](const std::string& id) { return equalIgnoringCase(id, subKey); });
    // The order matters: a sub key starting with "win-" is focused even when it is not listed as
    // open, before it could be taken for an app. An app the session knows is opened from its
    // entry, and any other non-empty key by its id with the fallback name. An empty one is never
    // opened by id.
    if (entry != opened.end()) {
        session.focusWindows(*entry, fallbackAppName, fromNotification);
    } else if (subKey.starts_with("win-")) {
        session.focusWindows(subKey, fallbackAppName, fromNotification);
    } else if (const auto app = session.findRemoteApp(subKey)) {
        session.openApp(*app, fromNotification);
    } else if (!subKey.empty()) {
        session.openAppByBundleID(subKey, fallbackAppName, fromNotification);
    }
}

// Stricter than the focus handler: the key must split into exactly two pieces, so "s1" and
// "s1::a::b" are ignored without a log line. The phase is not checked, so the session gets the
// call even when it is not connected. The change is announced by hand because the session map
// itself is not altered here.
void AppState::handleDockClose(const std::string& compositeKey) {
    const std::vector<std::string> pieces = splitAll(compositeKey, "::");
    if (pieces.size() != 2) return;
    const auto found = sessions_.find(pieces[0]);
    if (found == sessions_.end()) return;
    found->second->closeWindows(pieces[1]);
    emitChanged(Field::sessions);
}

}  // namespace quorvi::app

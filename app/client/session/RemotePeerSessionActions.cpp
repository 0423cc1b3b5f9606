// What the session does for its dock proxies (a proxy's hello and each of its messages) and the
// actions the application starts on it: open an application or the full desktop, bring an
// application's windows to the front, close an application's or a window's proxy.
#include "app/client/session/RemotePeerSession.hpp"

#include "app/client/session/SessionIcons.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/support/Trim.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace quorvi::app {

namespace {

// Added to nowSeconds() in openApp to give the deadline of a pending activation. Until that
// deadline a proxy's first window may take the focus whatever is frontmost; a launch from a
// notification gets the longer span.
constexpr double kActivationFromNotification = 5.0;
constexpr double kActivationOtherwise = 3.5;
// Key code 13 with this modifier closes the window on the host instead of typing.
constexpr std::uint32_t kPreciseCloseModifiers = 0x108;
constexpr std::uint32_t kCloseKeyCode = 13;

// Reads the window id out of a sub key of the form made by winKey. "win-42" gives 42, while
// "win-", "win-42x" and "win-4294967296" (past 32 bits) give nothing, so such keys are handled
// like application keys.
std::optional<std::uint32_t> windowOfSubKey(const std::string& subKey) {
    if (!subKey.starts_with("win-")) return std::nullopt;
    const std::string_view digits = std::string_view(subKey).substr(4);
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // from_chars stops at the first non-digit without reporting an error, so the end pointer must
    // be compared too, or "win-42x" would pass as 42.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can hold for
               // non-ASCII bytes, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Matches the exact case and returns a pointer into remoteApps_, so it must not be kept across a
// change of that list. Null when no application has the id.
const RemoteAppSummary* RemotePeerSession::remoteAppNamed(const std::string& bundleID) const {
    for (const RemoteAppSummary& app : remoteApps_)
        if (app.bundle_id == bundleID) return &app;
    return nullptr;
}

// Brings a newly connected proxy up to date: the general state first, then what is known of the
// host, then the topology of each window bound to its key. The key is the full one, with the
// session id in front.
void RemotePeerSession::handleProxyConnected(const std::string& key) {
    sendTo(key, initialState());
    if (!remotePeerOS_.empty()) sendTo(key, {.kind = ParentKind::setRemoteHostOS, .stringValue = remotePeerOS_});
    if (hostScreenPower_.supported)
        sendTo(key, {.kind = ParentKind::setHostScreenPower, .hostScreenPower = hostScreenPower_});
    for (const auto& [window, bound] : windowToDockKey_) {
        if (bound != key || locallyClosedWindows_.contains(window)) continue;
        if (const auto known = knownWindows_.find(window); known != knownWindows_.end())
            sendTopologySpec(known->second, key);
    }
    const auto pending = pendingActivationUntilByAppKey_.find(key);
    if (pending == pendingActivationUntilByAppKey_.end() || nowSeconds() > pending->second) return;
    // The pending activation counts as used once a window is bound. Without one it stays, so that
    // handleFirstWindowShown can still take the focus when the window appears before the deadline.
    if (anyWindowBoundTo(key)) pendingActivationUntilByAppKey_.erase(pending);
    auto& manager = services_.dockProxyManager;
    if (manager.isQuorviOrProxyFrontmost(id_ + "::")) manager.activateAndFocus(key, std::nullopt, true);
}

// Passes one proxy request on to the core or to the session. A message that lacks a field it
// cannot do without, such as the window id of a mouse event, is dropped; other missing fields get
// defaults, such as a click count of 1.
void RemotePeerSession::handleProxyControlMessage(const std::string& key, const ProxyToParentControl& m) {
    using K = ProxyToParentControl::Kind;
    QuorviRuntime* const runtime = bridge_->runtime();
    const CoreApi& core = services_.core;
    switch (m.kind) {
        case K::mouse:
            if (!m.windowID || !m.mouseType) return;
            // Other mouse types leave the drag source alone, so it remains the proxy that last
            // sent type 1.
            if (*m.mouseType == 1) activeDragSourceAppKey_ = key;
            core.send_mouse_event(runtime, *m.windowID, m.x.value_or(0), m.y.value_or(0), *m.mouseType,
                                  m.button.value_or(0), m.clickCount.value_or(1), m.modifiers.value_or(0));
            return;
        case K::scroll:
            if (!m.windowID) return;
            core.send_scroll_event(runtime, *m.windowID, m.x.value_or(0), m.y.value_or(0), m.deltaX.value_or(0),
                                   m.deltaY.value_or(0), m.isContinuous.value_or(true), m.modifiers.value_or(0));
            return;
        case K::key:
            if (!m.windowID || !m.keyCode) return;
            core.send_key_event(runtime, *m.windowID, *m.keyCode, m.isDown.value_or(false), m.isRepeat.value_or(false),
                                m.modifiers.value_or(0));
            return;
        case K::textCommit:
            if (m.windowID && m.text && !m.text->empty()) bridge_->sendTextCommit(*m.windowID, *m.text);
            return;
        case K::resizeWindow:
            if (m.windowID && m.width && m.height) core.send_resize_window(runtime, *m.windowID, *m.width, *m.height);
            return;
        case K::fileDrop:
            if (!m.windowID || !m.filePaths || m.filePaths->empty()) return;
            // Each path becomes a transfer of its own, all aimed at the same drop point.
            for (const std::string& path : *m.filePaths)
                bridge_->sendFileBlob(*m.windowID, m.x.value_or(0), m.y.value_or(0), std::filesystem::path(path));
            return;
        case K::beforePasteShortcut:
            if (callbacks_.onBeforePasteShortcut) callbacks_.onBeforePasteShortcut();
            return;
        case K::toggleAudioMute: setAudioMuted(!isAudioMuted_); return;
        case K::setQualityMode:
            // The check keeps numbers above 4 from being cast to the enum. The codec preference is
            // passed on unchanged, since the message carries just the mode.
            if (m.qualityMode && *m.qualityMode <= 4)
                applyStreamQuality(static_cast<StreamQualityMode>(*m.qualityMode), preferHEVC_);
            return;
        case K::setHostScreenOff:
            if (m.boolValue) core.send_host_screen_power_req(runtime, *m.boolValue);
            return;
        case K::requestKeyframe:
            // Window id 0 and windows the user has closed here ask for no keyframe.
            if (m.windowID && *m.windowID != 0 && !locallyClosedWindows_.contains(*m.windowID))
                core.request_keyframe(runtime, *m.windowID);
            return;
        case K::windowClosedByUser:
            if (!m.windowID) return;
            latestVideoTelemetryByWindow_.erase(*m.windowID);
            handleWindowClosedByUser(*m.windowID);
            return;
        case K::cancelIncomingBlob:
            if (m.blobID && !m.blobID->empty()) QuorviBridge::cancelIncomingBlob(core, *m.blobID);
            return;
        case K::firstWindowShown: handleFirstWindowShown(key, m.windowID); return;
        case K::videoTelemetry:
            if (m.windowID && m.telemetry) latestVideoTelemetryByWindow_[*m.windowID] = *m.telemetry;
            return;
        case K::debugLog:
            if (m.text && !m.text->empty()) statusLog(*m.text);
            return;
        // Nothing is done for these kinds here. Naming them instead of writing a default lets the
        // compiler warn when a new kind is added without a case.
        case K::hello:
        case K::reopenRequested:
        case K::openMainPanel:
        case K::willTerminate: return;
    }
}

void RemotePeerSession::handleFirstWindowShown(const std::string& key, std::optional<std::uint32_t> windowID) {
    const auto pending = pendingActivationUntilByAppKey_.find(key);
    const double deadline = pending == pendingActivationUntilByAppKey_.end() ? 0 : pending->second;
    const double now = nowSeconds();
    auto& manager = services_.dockProxyManager;
    if (now > deadline && !manager.isQuorviOrProxyFrontmost(id_ + "::")) return;
    // The allowance is good for one activation; a later first window of the same proxy has to pass
    // the frontmost check.
    pendingActivationUntilByAppKey_.erase(key);
    manager.activateAndFocus(key, windowID, now <= deadline);
}

// An exact match anywhere in the list wins over an earlier entry that differs in case, hence the
// two passes. The result is a copy, so it outlives a change of the list.
std::optional<RemoteAppSummary> RemotePeerSession::findRemoteApp(const std::string& bundleID) const {
    if (const RemoteAppSummary* exact = remoteAppNamed(bundleID)) return *exact;
    for (const RemoteAppSummary& app : remoteApps_)
        if (equalIgnoringCase(app.bundle_id, bundleID)) return app;
    return std::nullopt;
}

// Records the application as opened, readies its dock icon and proxy, then asks the host to start
// it. The argument may be an element of remoteApps_ itself, as openFullDesktop passes one, so
// nothing called in here may replace that list before the last use.
void RemotePeerSession::openApp(const RemoteAppSummary& app, bool fromNotification) {
    // Clears the marks of all windows in the session, not just this application's.
    locallyClosedWindows_.clear();
    publishLocallyClosed();
    const std::string& bundle = app.bundle_id;
    openedBundleIDs_.insert(bundle);
    lastOpenedBundleID_ = bundle;
    const double now = nowSeconds();
    lastOpenedAtByBundleID_[bundle] = now;
    // The icon is decoded and badged only when the cache has none. openFullDesktop relies on this
    // by storing its own picture beforehand.
    auto cached = compositedIcons_.find(bundle);
    if (cached == compositedIcons_.end())
        cached = compositedIcons_
                     .emplace(bundle, services_.icons.compositeWithQuorviBadge(decodeIconText(app.icon_png_b64)))
                     .first;
    const std::string key = appKey(bundle);
    // Set before the proxy is requested, so that its hello and its first window find the deadline
    // in place.
    pendingActivationUntilByAppKey_[key] = now + (fromNotification ? kActivationFromNotification : kActivationOtherwise);
    services_.dockProxyManager.ensureDockIcon(key, app.name, cached->second);
    ParentToProxyControl sync = initialState();
    sync.stringValue = "clear_suppressed";
    sendTo(key, sync);
    services_.dockProxyManager.activateAndFocus(key, std::nullopt, true);
    bridge_->startRemoteSession(bundle, 0);
    if (callbacks_.onStatusLog) callbacks_.onStatusLog(L10n::f("log.session_opening_app", alias_, app.name));
}

// Opens an application by id even when the host's list does not have it, under a name derived from
// the fallback. The list is then requested again.
void RemotePeerSession::openAppByBundleID(const std::string& bundleID, const std::string& fallbackName,
                                          bool fromNotification) {
    if (const auto app = findRemoteApp(bundleID)) {
        openApp(*app, fromNotification);
        return;
    }
    std::string name = fallbackName;
    const std::string suffix = " \u00B7 " + alias_;
    // The search resumes where the text was cut, so repeated suffixes go too: with the alias
    // "Studio", "Notes · Studio · Studio" becomes "Notes". The suffix always holds at least the
    // separator, so the loop ends.
    for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at)) name.erase(at, suffix.size());
    name = std::string(trimmedText(name));
    if (name.empty()) name = bundleID;
    openApp(RemoteAppSummary{.bundle_id = bundleID, .name = name}, fromNotification);
    services_.core.request_app_list_ex(bridge_->runtime(), false);
}

void RemotePeerSession::openFullDesktop() {
    if (const RemoteAppSummary* app = remoteAppNamed(kFullDesktopKey)) {
        openApp(*app, false);
        return;
    }
    // Must come before openApp, which would otherwise build an icon from the empty icon text of
    // the summary made below.
    compositedIcons_[kFullDesktopKey] = services_.icons.compositeWithQuorviBadge(services_.desktopImage);
    openApp(RemoteAppSummary{.bundle_id = kFullDesktopKey, .name = L10n::f("device.full_desktop_short", alias_)},
            false);
}

// Tries the narrowest target first: the proxy showing the named window, then the application's own
// proxy, then any proxy that shows one of its windows. If none can be activated, the application
// is opened.
void RemotePeerSession::focusWindows(const std::string& subKey, const std::string& fallbackAppName,
                                     bool fromNotification) {
    auto& manager = services_.dockProxyManager;
    if (const auto window = windowOfSubKey(subKey)) {
        const auto bound = windowToDockKey_.find(*window);
        // A window can be bound to a proxy other than its own "win-" one, so the binding is looked
        // up before the key is built from the sub key.
        const std::string key = bound != windowToDockKey_.end() ? bound->second : appKey(subKey);
        if (manager.hasRunningProxy(key)) {
            manager.activateAndFocus(key, *window, fromNotification);
            return;
        }
    }
    const std::string key = appKey(subKey);
    if (anyWindowBoundTo(key) && manager.hasRunningProxy(key)) {
        const auto primary = primaryWindowByBundleID_.find(subKey);
        manager.activateAndFocus(key,
                                 primary == primaryWindowByBundleID_.end() ? std::nullopt
                                                                           : std::optional<std::uint32_t>(primary->second),
                                 fromNotification);
        return;
    }
    for (const auto& [window, bundle] : windowToBundleID_) {
        if (!equalIgnoringCase(bundle, subKey) || locallyClosedWindows_.contains(window)) continue;
        const auto bound = windowToDockKey_.find(window);
        if (bound == windowToDockKey_.end()) continue;
        // A proxy with an open channel is accepted even if the manager does not report it as
        // running.
        if (!manager.hasRunningProxy(bound->second) && !ipc().hasChannel(bound->second)) continue;
        manager.activateAndFocus(bound->second, window, fromNotification);
        return;
    }
    if (const auto app = findRemoteApp(subKey)) {
        openApp(*app, fromNotification);
    } else if (!subKey.empty() && !subKey.starts_with("win-")) {
        openAppByBundleID(subKey, fallbackAppName, fromNotification);
    }
}

// Takes either a window key or a bundle id. A window key closes that window on the host with the
// close shortcut; a bundle id drops the application's proxies and stops the remote session of each
// of its bound windows.
void RemotePeerSession::closeWindows(const std::string& subKey) {
    auto& manager = services_.dockProxyManager;
    QuorviRuntime* const runtime = bridge_->runtime();
    if (const auto window = windowOfSubKey(subKey)) {
        manager.removeDockIcon(appKey(subKey));
        // While this mark stands, a proxy that connects gets no topology for the window and
        // keyframe requests for it are ignored. openApp clears it.
        locallyClosedWindows_.insert(*window);
        publishLocallyClosed();
        unbindWindow(*window, true);
        // Key down and key up are sent as a pair, so that the key does not stay pressed on the
        // host.
        services_.core.send_key_event(runtime, *window, kCloseKeyCode, true, false, kPreciseCloseModifiers);
        services_.core.send_key_event(runtime, *window, kCloseKeyCode, false, false, kPreciseCloseModifiers);
        recomputeOpenWindowCount();
        return;
    }
    openedBundleIDs_.erase(subKey);
    primaryWindowByBundleID_.erase(subKey);
    manager.removeDockIcon(appKey(subKey));
    const RemoteAppSummary* app = remoteAppNamed(subKey);
    // Empty when the application is not in the list. The title comparison below is then skipped,
    // because every title starts with an empty string and unrelated windows would be closed.
    const std::string name = app ? app->name : std::string();
    std::vector<std::uint32_t> bound;
    // The ids are copied first, so that the loop does not walk the map while unbindWindow may be
    // changing it.
    for (const auto& [window, key] : windowToDockKey_) bound.push_back(window);
    for (const std::uint32_t window : bound) {
        const auto mapped = windowToBundleID_.find(window);
        bool belongs = false;
        if (mapped != windowToBundleID_.end()) {
            // A window that belongs to an application belongs to that one only.
            belongs = mapped->second == subKey;
        } else if (!name.empty()) {
            // A window with no recorded application is judged by its title: "Notes - Ideas"
            // belongs to an application named "Notes". The comparison is case-sensitive.
            const auto known = knownWindows_.find(window);
            belongs = known != knownWindows_.end() && known->second.title.starts_with(name);
        }
        if (!belongs) continue;
        unbindWindow(window, true);
        windowToBundleID_.erase(window);
        // The window may have had a proxy of its own beside the application's, whose icon was
        // removed above.
        manager.removeDockIcon(winKey(window));
        services_.core.stop_remote_session(runtime, window);
    }
    recomputeOpenWindowCount();
}

}  // namespace quorvi::app

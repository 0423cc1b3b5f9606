// The session's life: making it, connecting, the core's status texts, disconnecting and the
// window clean-up, texts and badges, audio and quality requests, and the host's control events.
#include "app/client/session/RemotePeerSession.hpp"

#include "app/client/session/SessionIcons.hpp"
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/l10n/AppLanguage.hpp"
#include "app/l10n/L10n.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/services/IconCompositor.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/store/ReceivedFilesInbox.hpp"
#include "app/support/Trim.hpp"

#include <QPointer>

#include <cmath>
#include <system_error>

namespace quorvi::app {

namespace {

// Searches again from the place of the cut, so neighbouring copies go as well. `piece` must not be
// empty, since an empty one would be found at the same place without end.
void removeAll(std::string& text, std::string_view piece) {
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// Strips spaces and tabs at both ends but leaves line breaks; text of blanks alone becomes empty.
std::string trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Gives null when no bridge can be made. The WAN settings reach the bridge before the session
// exists, so they are in place ahead of any connect().
std::shared_ptr<RemotePeerSession> RemotePeerSession::create(RemotePeerSessionInit init,
                                                             RemotePeerSessionServices services) {
    const std::string name = services.hostName.empty() ? std::string(kFallbackDeviceName) : services.hostName;
    std::shared_ptr<QuorviBridge> bridge = QuorviBridge::create(services.core, name);
    if (!bridge) return nullptr;
    if (!init.wanConfig.coord_url.empty() || !init.wanConfig.relay_url.empty()) bridge->setWanConfig(init.wanConfig);
    // Work posted for it before it goes holds a QPointer, and then finds it gone.
    return std::make_shared<RemotePeerSession>(std::move(init), std::move(services), std::move(bridge));
}

// The player is taken from the member `services_`, as the parameter has been moved from by then,
// so `services_` must stay declared before `audioPlayer_`. The callbacks come last because their
// closures copy `id_` and the player.
RemotePeerSession::RemotePeerSession(RemotePeerSessionInit init, RemotePeerSessionServices services,
                                     std::shared_ptr<QuorviBridge> bridge)
    : id_(std::move(init.id)),
      sessionIndex_(init.sessionIndex),
      services_(std::move(services)),
      bridge_(std::move(bridge)),
      audioPlayer_(services_.audioPlayer),
      alias_(std::move(init.alias)),
      target_(std::move(init.target)),
      port_(init.port),
      statusMessage_(L10n::t("status.disconnected")) {
    setupBridgeCallbacks();
}

RemotePeerSession::~RemotePeerSession() {
    // The bridge may outlive us briefly (a callback on a core thread holds it): its closures reach
    // the executor and the IPC table, so none may run once we are gone.
    if (bridge_) bridge_->close();
    // An empty function replaces the closure from setupBridgeCallbacks, which holds a raw pointer
    // to the executor.
    ipc().setEarlyVideoNotifier(id_, {});
    // A later session under the same id starts with no route of ours.
    ipc().unbindAllRoutes(id_);
}

// Sorts the bridge's callbacks into two paths. Status texts, control events and early-video
// notices are posted to the main thread and look at `self` only there, so a session that has gone
// is skipped. Video and audio frames are handed on directly from the calling thread; their
// closures hold the table, a copy of the id or the player, and touch no session state.
void RemotePeerSession::setupBridgeCallbacks() {
    const QPointer<RemotePeerSession> self(this);
    Executor* main = &services_.mainThread;
    bridge_->setOnStatus([self, main](std::string text) {
        main->post([self, text = std::move(text)] {
            if (self) self->handleStatusText(text);
        });
    });
    bridge_->setOnControlEvent([self, main](ControlEventMessage event) {
        main->post([self, event = std::move(event)] {
            if (self) self->handleControlEvent(event);
        });
    });
    DockProxyIPCServerApi* table = &ipc();
    bridge_->setOnVideoFrame([table, sessionID = id_](EncodedVideoPacket packet) {
        table->routeVideoPacket(sessionID, std::make_shared<const EncodedVideoPacket>(std::move(packet)));
    });
    if (audioPlayer_) {
        bridge_->setOnAudioFrame([player = audioPlayer_](EncodedAudioPacket packet) { player->enqueue(std::move(packet)); });
    }
    table->setEarlyVideoNotifier(id_, [self, main](std::uint32_t windowID) {
        main->post([self, windowID] {
            if (self) self->handleEarlyVideo(windowID);
        });
    });
}

void RemotePeerSession::stateMutated() const {
    if (callbacks_.onStateMutated) callbacks_.onStateMutated();
}

void RemotePeerSession::statusLog(const std::string& text) const {
    if (callbacks_.onStatusLog) callbacks_.onStatusLog("[" + alias_ + "] " + text);
}

void RemotePeerSession::sendTo(const std::string& appKey, ParentToProxyControl message) const {
    ipc().sendControl(message, appKey);
}

// Joins the keys of mapped windows with those of opened apps, which may have no window yet. Being
// a set, it gives an app with three windows one message per broadcast instead of three.
std::set<std::string> RemotePeerSession::activeDockKeys() const {
    std::set<std::string> keys;
    for (const auto& [window, key] : windowToDockKey_) keys.insert(key);
    for (const std::string& bundle : openedBundleIDs_) keys.insert(appKey(bundle));
    return keys;
}

void RemotePeerSession::broadcastToSessionProxies(const ParentToProxyControl& message) const {
    for (const std::string& key : activeDockKeys()) ipc().sendControl(message, key);
}

void RemotePeerSession::broadcastDebugHUD(bool shown) {
    broadcastToSessionProxies(ParentToProxyControl{.kind = ParentKind::setDebugHUD, .boolValue = shown});
}

// Gathers in one message what the separate broadcasts change later. The value slots are generic,
// so the reader must take them in this order: `boolValue` is the debug HUD, `uint32Value` the
// quality mode, `secondBoolValue` the mute and `thirdBoolValue` WAN mode.
ParentToProxyControl RemotePeerSession::initialState() const {
    return ParentToProxyControl{.kind = ParentKind::syncInitialState,
                                .boolValue = showDebugHUD_,
                                .uint32Value = static_cast<std::uint32_t>(qualityMode_),
                                .secondBoolValue = isAudioMuted_,
                                .thirdBoolValue = isWanMode_};
}

std::string RemotePeerSession::badgeText(StreamNetworkTier tier, std::uint32_t rttMS) const {
    std::string text;
    switch (tier) {
        case StreamNetworkTier::lan: text = L10n::t("tier.lan"); break;
        case StreamNetworkTier::wan_direct: text = L10n::t("tier.wan_direct"); break;
        case StreamNetworkTier::wan_relay: text = L10n::t("tier.wan_relay"); break;
    }
    if (rttMS > 0) text += " \u00B7 " + std::to_string(rttMS) + "ms";
    return text;
}

void RemotePeerSession::sendAudioControl() const {
    // The first flag is the reverse of the mute: a muted session sends false.
    services_.core.send_audio_control(bridge_->runtime(), !isAudioMuted_, muteHostSpeakers_);
}

// Sends the mode and codec preference as the fields hold them, so a caller must store new values
// before calling.
void RemotePeerSession::sendStreamQuality() const {
    services_.core.send_stream_quality(bridge_->runtime(), static_cast<std::uint32_t>(qualityMode_), 0, 0, 0,
                                       preferHEVC_, false);
}

// Records the attempt first and starts it last. The phase must be connecting before an outcome
// arrives, since handleStatusText drops an attempt's end while the session is idle.
void RemotePeerSession::connect(const std::string& password, bool autoOpenDesktop) {
    autoOpenFullDesktopOnConnect_ = autoOpenDesktop;
    // A password of blanks alone counts as empty here, though the text itself goes to the bridge
    // untrimmed. handleConnectFailed and passwordAdmittedBy both rely on this flag.
    lastConnectUsedEmptyPassword_ = trimmedText(password).empty();
    passwordUsed_ = password;
    // Which hosts admit us without the password, as the attempt begins: a host among them that
    // takes us proves nothing about the password.
    trustedAtConnect_.clear();
    if (const auto identity = bridge_->getIdentitySnapshot()) {
        for (const TrustedPeerModel& peer : identity->trusted_peers) trustedAtConnect_.insert(peer.device_id);
    }
    connectingStartedAt_ = services_.clock.now();
    phase_ = RemoteSessionPhase{RemoteSessionPhase::Kind::connecting, {}};
    // Forgets the previous link, so that a language change during the handshake does not bring
    // back its tier and round trip.
    lastLinkTier_.reset();
    lastLinkRTT_ = 0;
    statusMessage_ = L10n::f("status.connecting_target", formatInput(target_));
    linkBadge_ = L10n::t("status.handshaking");
    stateMutated();
    bridge_->connectSmart(target_, port_, password);
}

// True when the password can be what let us in: one was given, the host's id is known, and that
// host was not among the trusted ones when the attempt began.
bool RemotePeerSession::passwordAdmittedBy(const std::string& deviceID) const {
    return !lastConnectUsedEmptyPassword_ && !deviceID.empty() && !trustedAtConnect_.contains(deviceID);
}

// Routes the core's texts by their fixed English wording. The test for an abandoned attempt comes
// before any field is touched, so a late outcome changes neither the status line nor the log.
void RemotePeerSession::handleStatusText(const std::string& text) {
    // An attempt the user gave up (disconnect while it was under way) may still report its end:
    // it neither revives the session nor marks it failed.
    const bool attemptEnd = text.starts_with("connected to host:") || text.starts_with("connect failed:");
    if (attemptEnd && phase_.kind == RemoteSessionPhase::Kind::idle) return;
    // The translation is for display; the matching below uses the raw text, so the chosen language
    // cannot affect it.
    statusMessage_ = L10n::translateCoreMessage(text);
    statusLog(statusMessage_);
    if (text.starts_with("connected to host:")) {
        handleConnected(text);
    } else if (text.starts_with("connect failed:")) {
        handleConnectFailed(text);
    } else if (text == "disconnected from host") {
        // Only the core's own text ends the session: other texts may quote a peer's name.
        cleanupSessionWindows();
        connectingStartedAt_.reset();
        phase_ = RemoteSessionPhase{};
        stateMutated();
    } else if (phase_.kind == RemoteSessionPhase::Kind::connecting) {
        // Progress texts notify listeners during the connecting phase. In other phases they still
        // update the status message and the log, without a notification.
        stateMutated();
    }
}

// Takes the host's name out of the text, tells the host this session's choices, and then reports
// the connection. With "connected to host: Studio (lan)" the prefix goes, the text is cut at " ("
// and the trimmed name is "Studio".
void RemotePeerSession::handleConnected(const std::string& text) {
    std::string rest = text;
    removeAll(rest, "connected to host:");
    if (const auto paren = rest.find(" ("); paren != std::string::npos) rest.resize(paren);
    remoteHostName_ = std::string(trimmedText(rest));
    connectingStartedAt_.reset();
    phase_ = RemoteSessionPhase{RemoteSessionPhase::Kind::connected, {}};
    // Mute, speaker and quality choices may have been made while there was no connection and were
    // merely stored then; here they take effect.
    if (audioPlayer_) audioPlayer_->setMuted(isAudioMuted_);
    sendAudioControl();
    sendStreamQuality();
    services_.core.request_app_list_ex(bridge_->runtime(), false);
    // The host this runtime's own session reached, not whichever trusted peer came last: several
    // sessions share one identity.
    std::string deviceID;
    // Without a session peer the id stays empty, and passwordAdmittedBy then answers false.
    if (const auto peer = bridge_->getSessionPeer()) deviceID = peer->device_id;
    if (callbacks_.onConnected) callbacks_.onConnected(*this, remoteHostName_, deviceID, passwordAdmittedBy(deviceID));
    if (autoOpenFullDesktopOnConnect_) {
        // Cleared before use, so the request holds for this one connection; the next connect()
        // sets it afresh.
        autoOpenFullDesktopOnConnect_ = false;
        openFullDesktop();
    }
}

// Ends a failed attempt in the error phase and decides whether the user is asked for a code or
// shown the reason.
void RemotePeerSession::handleConnectFailed(const std::string& text) {
    std::string message = text;
    removeAll(message, "connect failed:");
    message = trimmedBlanks(message);
    // A wrong-code answer to an empty password means that the host wanted a code and got none, so
    // the user is asked for one. The search runs on the raw message, before translation.
    const bool reauth = lastConnectUsedEmptyPassword_ && message.find(kWrongCodeText) != std::string::npos;
    const std::string phaseText = reauth ? std::string(L10n::t("status.reauth_pin_needed"))
                                         : L10n::translateCoreMessage(message);
    cleanupSessionWindows();
    connectingStartedAt_.reset();
    phase_ = RemoteSessionPhase{RemoteSessionPhase::Kind::error, phaseText};
    // Called once the phase and its text are set, so the receiver finds the session already in its
    // error state.
    if (reauth && callbacks_.onReauthPinNeeded) callbacks_.onReauthPinNeeded(*this);
    stateMutated();
}

// Goes idle at once instead of waiting for the core's answer. The idle phase is also what makes
// handleStatusText ignore a late "connected to host:" or "connect failed:" from this attempt.
void RemotePeerSession::disconnect() {
    services_.core.disconnect(bridge_->runtime());
    cleanupSessionWindows();
    connectingStartedAt_.reset();
    phase_ = RemoteSessionPhase{};
    lastLinkTier_.reset();
    lastLinkRTT_ = 0;
    linkBadge_.clear();
    if (callbacks_.onStatusLog) callbacks_.onStatusLog(L10n::f("log.session_disconnected", alias_));
}

// Drops everything tied to the host's windows and apps, in the same way for a lost, failed or
// ended connection. It may run twice, as when disconnect() is followed by the core's own text: the
// second run finds the maps empty and has no icons left to remove.
void RemotePeerSession::cleanupSessionWindows() {
    if (audioPlayer_) audioPlayer_->stop();
    remoteApps_.clear();
    latestVideoTelemetryByWindow_.clear();
    linkBadge_.clear();
    isWanMode_ = false;
    earlyFallbackTasks_.clear();
    ipc().unbindAllRoutes(id_);
    // The keys must be gathered before the maps below are cleared, or the icons could no longer be
    // found.
    std::set<std::string> keys = activeDockKeys();
    // Known windows may lack an entry in `windowToDockKey_`, so their own window keys are added
    // too.
    for (const auto& [window, item] : knownWindows_) keys.insert(winKey(window));
    for (const std::string& key : keys) services_.dockProxyManager.removeDockIcon(key);
    windowToDockKey_.clear();
    knownWindows_.clear();
    windowToBundleID_.clear();
    primaryWindowByBundleID_.clear();
    openedBundleIDs_.clear();
    lastOpenedBundleID_.reset();
    lastOpenedAtByBundleID_.clear();
    pendingActivationUntilByAppKey_.clear();
    activeDragSourceAppKey_.reset();
    nextCascadeSlot_ = 0;
    openWindowCount_ = 0;
}

// Rebuilds the texts this session composed itself, then passes the new language to its proxies.
void RemotePeerSession::refreshLocalizedStrings() {
    // No link report has come yet, so the one badge to renew is the handshake text, and that only
    // while connecting.
    if (!lastLinkTier_) {
        if (phase_.kind == RemoteSessionPhase::Kind::connecting) linkBadge_ = L10n::t("status.handshaking");
    } else {
        // Composed again from the stored tier and round trip, as the finished badge text cannot be
        // translated.
        linkBadge_ = badgeText(*lastLinkTier_, lastLinkRTT_);
    }
    if (phase_.kind == RemoteSessionPhase::Kind::idle) statusMessage_ = L10n::t("status.disconnected");
    broadcastToSessionProxies(ParentToProxyControl{
        .kind = ParentKind::setLanguage,
        .stringValue = std::string(rawValue(L10nLockStore::shared().selection()))});
}

// Stores the choice first, because sendStreamQuality reads the fields. The proxies learn of it in
// any phase; the host is told now if connected, or else by handleConnected.
void RemotePeerSession::applyStreamQuality(StreamQualityMode mode, bool preferHEVC) {
    qualityMode_ = mode;
    preferHEVC_ = preferHEVC;
    broadcastToSessionProxies(
        ParentToProxyControl{.kind = ParentKind::setQualityMode, .uint32Value = static_cast<std::uint32_t>(mode)});
    if (phase_.kind == RemoteSessionPhase::Kind::connected) {
        sendStreamQuality();
        // A keyframe decodes without earlier frames, so each window can pick up the new stream at
        // once. Windows closed on this side are left out, as nobody is looking at them.
        for (const auto& [window, key] : windowToDockKey_) {
            if (!locallyClosedWindows_.contains(window)) services_.core.request_keyframe(bridge_->runtime(), window);
        }
    }
    stateMutated();
}

// The player and proxies follow at once in any phase. The host is told when connected; otherwise
// the stored flag waits for handleConnected.
void RemotePeerSession::setAudioMuted(bool muted) {
    isAudioMuted_ = muted;
    if (audioPlayer_) audioPlayer_->setMuted(muted);
    broadcastToSessionProxies(ParentToProxyControl{.kind = ParentKind::setAudioMuted, .boolValue = muted});
    if (phase_.kind == RemoteSessionPhase::Kind::connected) sendAudioControl();
}

void RemotePeerSession::setMuteHostSpeakers(bool mute) {
    muteHostSpeakers_ = mute;
    if (phase_.kind == RemoteSessionPhase::Kind::connected) sendAudioControl();
}

// Counts mapped windows, less those closed on this side and those of kind 2. With five mapped, one
// closed and one of kind 2, the count is 3. A mapped window that is missing from `knownWindows_`
// still counts.
void RemotePeerSession::recomputeOpenWindowCount() {
    std::int64_t count = 0;
    for (const auto& [window, key] : windowToDockKey_) {
        if (locallyClosedWindows_.contains(window)) continue;
        const auto known = knownWindows_.find(window);
        if (known != knownWindows_.end() && known->second.kind == 2) continue;
        ++count;
    }
    // Listeners hear of a change in the number, not of every recount.
    if (count != openWindowCount_) {
        openWindowCount_ = count;
        stateMutated();
    }
}

// Picks one window to speak for the session: the full desktop if it has telemetry, otherwise the
// window with the largest logical area. It returns nothing when there is no telemetry.
std::optional<VideoStreamTelemetry> RemotePeerSession::primaryVideoTelemetry() const {
    if (const auto desktop = latestVideoTelemetryByWindow_.find(kFullDesktopWindowID);
        desktop != latestVideoTelemetryByWindow_.end())
        return desktop->second;
    std::optional<VideoStreamTelemetry> best;
    double bestArea = 0;
    for (const auto& [window, telemetry] : latestVideoTelemetryByWindow_) {
        // One side becomes a double before the product is taken, so large sizes cannot overflow an
        // integer.
        const double area = static_cast<double>(telemetry.logicalWidth) * telemetry.logicalHeight;
        // `!best` lets in a first window of zero area. After that 1920x1080 (2073600) beats
        // 800x600 (480000), and on a tie the earlier one stays.
        if (!best || area > bestArea) {
            best = telemetry;
            bestArea = area;
        }
    }
    return best;
}

// Finds nothing for an app until handleAppList has stored an icon for it.
std::optional<QImage> RemotePeerSession::compositedIcon(const std::string& bundleID) const {
    const auto it = compositedIcons_.find(bundleID);
    if (it == compositedIcons_.end()) return std::nullopt;
    return it->second;
}

void RemotePeerSession::refreshAppList() { services_.core.request_app_list_ex(bridge_->runtime(), false); }

void RemotePeerSession::notifyStateMutated() {
    if (callbacks_.onStateMutated) callbacks_.onStateMutated();
}

// Whole seconds, rounded down: 2.9 s gives 2. Without an attempt under way, or with `at` before
// its start, the answer is 0.
std::int64_t RemotePeerSession::elapsedConnectingSeconds(SteadyTime at) const {
    if (!connectingStartedAt_) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at - *connectingStartedAt_).count();
    return seconds < 0 ? 0 : seconds;
}

std::vector<std::string> RemotePeerSession::openedBundleIDs() const {
    return {openedBundleIDs_.begin(), openedBundleIDs_.end()};
}

// Copies the state into a value of its own, so the reader can keep it while the session goes on
// changing.
RemotePeerSessionWindowState RemotePeerSession::windowState() const {
    RemotePeerSessionWindowState state{
        .statusMessage = statusMessage_,
        .linkBadge = linkBadge_,
        .remoteHostName = remoteHostName_,
        .isWanMode = isWanMode_,
        .remoteAppIDs = {},
        .knownWindows = knownWindows_,
        .windowToDockKey = windowToDockKey_,
        .openedBundleIDs = openedBundleIDs_,
        .locallyClosedWindows = locallyClosedWindows_,
        .latestVideoTelemetryByWindow = latestVideoTelemetryByWindow_,
    };
    for (const RemoteAppSummary& app : remoteApps_) state.remoteAppIDs.push_back(app.bundle_id);
    return state;
}

// ---- Control events ---------------------------------------------------------------------------

void RemotePeerSession::handleControlEvent(const ControlEventMessage& event) {
    // Each type has its own branch, and a type without one is passed over silently. This runs on
    // the main thread, where setupBridgeCallbacks posts it, so the handlers use the session's
    // fields without a lock.
    const std::string& type = event.type;
    if (type == "link_quality") {
        handleLinkQuality(event);
    } else if (type == "host_screen_power_state") {
        handleScreenPower(event);
    } else if (type == "cursor") {
        if (event.kind) broadcastToSessionProxies(ParentToProxyControl{.kind = ParentKind::cursorUpdate, .cursorKind = *event.kind});
    } else if (type == "window_topology") {
        // A missing list is ignored, whereas an empty one goes on to reconcileRemoteWindows as a
        // real report of no windows.
        if (!event.windows) return;
        std::string line = "[" + alias_ + "] window_topology count=" + std::to_string(event.windows->size()) + " [";
        bool first = true;
        for (const WindowTopologyItem& item : *event.windows) {
            if (!first) line += ",";
            first = false;
            // One window reads "7(k0,800x600)"; fractions are cut off, so a width of 799.6 shows
            // as 799.
            line += std::to_string(item.window_id) + "(k" + std::to_string(item.kind) + "," +
                    std::to_string(static_cast<long long>(std::trunc(item.width))) + "x" +
                    std::to_string(static_cast<long long>(std::trunc(item.height))) + ")";
        }
        services_.logger.log(QuorviLogLevel::debug, "TOPO", line + "]");
        reconcileRemoteWindows(*event.windows);
    } else if (type == "list_apps_resp") {
        if (event.apps) handleAppList(*event.apps);
    } else if (type == "clipboard_sync") {
        if (callbacks_.onRemoteClipboard)
            callbacks_.onRemoteClipboard(RemoteClipboardContent{.hash = event.content_hash.value_or(std::string()),
                                                                .clipKind = event.clip_kind.value_or(0),
                                                                .text = event.text,
                                                                .mimeType = event.mime_type,
                                                                .imageBase64 = event.image_b64});
    } else if (type == "notification") {
        handleNotification(event);
    } else if (type == "badge_update") {
        if (event.app_bundle_id && !event.app_bundle_id->empty() && callbacks_.onUpdateDockBadge)
            callbacks_.onUpdateDockBadge(appKey(*event.app_bundle_id), event.badge_text.value_or(std::string()));
    } else if (type == "file_transfer_progress") {
        handleTransferProgress(event);
    } else if (type == "file_drop") {
        handleFileDrop(event);
    }
}

void RemotePeerSession::handleLinkQuality(const ControlEventMessage& event) {
    // A missing or unknown link mode counts as LAN.
    const StreamNetworkTier tier =
        streamNetworkTierFromRaw(event.link_mode.value_or(std::string())).value_or(StreamNetworkTier::lan);
    const std::uint32_t rtt = event.rtt_ms.value_or(0);
    const bool wan = tier != StreamNetworkTier::lan;
    // The proxies are told when the link crosses between LAN and WAN. A move from direct to
    // relayed WAN changes the badge alone.
    if (wan != isWanMode_) {
        isWanMode_ = wan;
        broadcastToSessionProxies(ParentToProxyControl{.kind = ParentKind::setWanJitterMode, .boolValue = wan});
    }
    if (event.peer_os) {
        std::string os(trimmedText(*event.peer_os));
        // Case and outer blanks are evened out, so " Linux" and "linux" count as one system and
        // are announced once. The cast matters because tolower is undefined for negative char
        // values.
        for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!os.empty() && os != remotePeerOS_) {
            remotePeerOS_ = os;
            broadcastToSessionProxies(ParentToProxyControl{.kind = ParentKind::setRemoteHostOS, .stringValue = os});
        }
    }
    // Kept apart from the badge text, so that refreshLocalizedStrings can compose it again in
    // another language.
    lastLinkTier_ = tier;
    lastLinkRTT_ = rtt;
    linkBadge_ = badgeText(tier, rtt);
    stateMutated();
}

void RemotePeerSession::handleScreenPower(const ControlEventMessage& event) {
    // A flag the host left out counts as false, and a missing hint as empty text.
    HostScreenPowerSnapshot snapshot{.supported = event.supported.value_or(false),
                                     .allowedByHost = event.allowed_by_host.value_or(false),
                                     .physicalLan = event.physical_lan.value_or(false),
                                     .screenOffActive = event.screen_off_active.value_or(false),
                                     .statusHint = event.status_hint.value_or(std::string())};
    // A repeat of the same state ends here, so it causes no broadcast and no redraw.
    if (snapshot == hostScreenPower_) return;
    hostScreenPower_ = snapshot;
    broadcastToSessionProxies(ParentToProxyControl{.kind = ParentKind::setHostScreenPower, .hostScreenPower = snapshot});
    stateMutated();
}

void RemotePeerSession::handleAppList(const std::vector<RemoteAppSummary>& apps) {
    // The new list replaces the old one whole, while icons stored from earlier lists stay in
    // `compositedIcons_`.
    remoteApps_ = apps;
    std::size_t badged = 0;
    for (const RemoteAppSummary& app : remoteApps_) {
        // Counts before comparing, so exactly the first `kMaxAppIcons` apps get an icon: with a
        // limit of 3, the fourth makes it 4 and ends the loop. Later apps stay in the list without
        // a new icon.
        if (++badged > kMaxAppIcons) break;
        compositedIcons_[app.bundle_id] = services_.icons.compositeWithQuorviBadge(decodeIconText(app.icon_png_b64));
    }
    stateMutated();
}

void RemotePeerSession::handleNotification(const ControlEventMessage& event) {
    const std::string bundleID = event.app_bundle_id.value_or(std::string());
    // The bundle id serves as the name when the app list does not hold the app.
    std::string appName = bundleID;
    for (const RemoteAppSummary& app : remoteApps_) {
        if (app.bundle_id == bundleID) {
            appName = app.name;
            break;
        }
    }
    // Stays unset when no icon is stored for the app, and the notification then goes out without
    // one.
    std::optional<std::string> icon;
    if (const auto found = compositedIcons_.find(bundleID); found != compositedIcons_.end())
        icon = pngBytes(found->second);
    if (callbacks_.onPresentNotification)
        callbacks_.onPresentNotification(*this, RemoteNotification{.bundleID = bundleID,
                                                                   .appName = appName + " \u00B7 " + alias_,
                                                                   .title = event.title.value_or(std::string()),
                                                                   .subtitle = event.subtitle.value_or(std::string()),
                                                                   .body = event.body.value_or(std::string()),
                                                                   .iconPNG = icon});
}

// Chooses who hears about a dragged-out file: the app where the drag began, else the app of the
// first mapped window, else nobody.
std::optional<std::string> RemotePeerSession::dragOutReceiver() const {
    if (activeDragSourceAppKey_) return activeDragSourceAppKey_;
    if (!windowToDockKey_.empty()) return windowToDockKey_.begin()->second;
    return std::nullopt;
}

void RemotePeerSession::handleTransferProgress(const ControlEventMessage& event) {
    // Other transfers are not shown as drag-outs, and without a blob id the receiver could not
    // match the messages of one file.
    if (event.window_id != kDragOutWindowID || !event.blob_id || event.blob_id->empty()) return;
    const std::string filename = event.filename.value_or("file.bin");
    const std::uint64_t received = event.received_bytes.value_or(0);
    const std::uint64_t total = event.total_bytes.value_or(0);
    const auto receiver = dragOutReceiver();
    if (!receiver) return;
    // States 1, 2 and 3 are start, progress and failure. A missing state counts as 0 and is
    // ignored, and completion is reported by handleFileDrop once the file has a local path.
    switch (event.transfer_state.value_or(0)) {
        case 1:
            sendTo(*receiver, {.kind = ParentKind::dragOutStarted, .blobID = event.blob_id, .filename = filename,
                               .totalBytes = total});
            break;
        case 2:
            sendTo(*receiver, {.kind = ParentKind::dragOutProgress, .blobID = event.blob_id, .filename = filename,
                               .receivedBytes = received, .totalBytes = total});
            break;
        case 3: sendTo(*receiver, {.kind = ParentKind::dragOutFailed, .blobID = event.blob_id}); break;
        default: break;
    }
}

void RemotePeerSession::handleFileDrop(const ControlEventMessage& event) {
    if (!event.local_path || event.local_path->empty()) return;
    const std::string& path = *event.local_path;
    // A file without the drag-out mark belongs to the remote clipboard, and its path goes to that
    // callback.
    if (event.window_id != kDragOutWindowID) {
        if (callbacks_.onRemoteClipboardFile) callbacks_.onRemoteClipboardFile(path);
        return;
    }
    if (const auto receiver = dragOutReceiver()) {
        sendTo(*receiver, {.kind = ParentKind::dragOutCompleted, .blobID = event.blob_id.value_or(std::string()),
                           .filePath = path, .totalBytes = event.total_bytes.value_or(0)});
        return;
    }
    // Nobody takes the file: its own folder in the inbox goes. The path is built from the peer's
    // blob name, so only a file the inbox really holds, one folder below it, may take its folder.
    std::error_code error;
    // Resolves links, so that the comparison below is between real paths. If the inbox cannot be
    // resolved, `file` stays empty and nothing is deleted.
    const std::filesystem::path inbox = std::filesystem::canonical(services_.inboxDir, error);
    const auto file = error ? std::nullopt : resolveInboxFile(path, services_.inboxDir);
    // inbox/ab12/photo.png passes, and folder ab12 goes. inbox/photo.png and inbox/a/b/photo.png
    // fail, as the folder two levels up is not the inbox. The last test counts where the inbox is
    // a root directory, which is its own parent: there the file's folder would be the inbox
    // itself.
    if (!file || file->parent_path().parent_path() != inbox || file->parent_path() == inbox) {
        services_.logger.warn("DRAG", "drag-out file outside the inbox left alone: " + path);
        return;
    }
    // Removes the folder with all it holds. With the error code passed in, a failed removal does
    // not throw, and the leftover simply stays.
    std::filesystem::remove_all(file->parent_path(), error);
}

}  // namespace quorvi::app

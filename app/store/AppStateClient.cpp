// The store's client sessions: one per saved device, made on the device's first connect, and the
// three ways of connecting (a saved device, the quick-connect field, a peer on the LAN), each of
// which goes through a saved device.
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/store/AppState.hpp"
#include "app/l10n/L10n.hpp"
#include "app/support/Trim.hpp"

#include <QPointer>

#include <algorithm>
#include <cctype>

namespace quorvi::app {
namespace {

// The hit is moved out of the list that devices() returned and the function returns at once, so
// the emptied element is not read again. An id that the book does not hold gives nullopt.
std::optional<ManagedRemoteDevice> deviceOfID(const DeviceBookStoreApi& book, const std::string& id) {
    for (ManagedRemoteDevice& device : book.devices())
        if (device.id == id) return std::move(device);
    return std::nullopt;
}

// Keeps the decimal digits in their order and drops the rest: "123 456-789" gives "123456789". The
// cast to unsigned char is needed because std::isdigit is undefined for negative values, which the
// bytes of non-ASCII text can be where char is signed.
std::string digitsOf(std::string_view text) {
    std::string digits;
    for (const char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    return digits;
}

}  // namespace

// Looks the session up by device id and makes one when none is held. The result is null when there
// is no factory or the factory returns null, so callers test it before use. A held session comes
// back with the alias, target and port it already has; callers that connect set them afresh.
std::shared_ptr<RemotePeerSessionApi> AppState::ensureSession(const ManagedRemoteDevice& device) {
    if (const auto held = sessions_.find(device.id); held != sessions_.end()) {
        // A held session whose id has dropped out of the order list goes back in at the front. An
        // id still listed keeps its place, so calling this again does not reshuffle the list.
        if (std::find(activeSessionOrder_.begin(), activeSessionOrder_.end(), device.id) == activeSessionOrder_.end()) {
            auto order = activeSessionOrder_;
            order.insert(order.begin(), device.id);
            setActiveSessionOrder(std::move(order));
        }
        return held->second;
    }
    if (!services_.makeSession) return nullptr;
    // The index advances before the factory runs, so a failed attempt uses up its number and a
    // later session does not get the same one.
    ++nextSessionIndex_;
    std::shared_ptr<RemotePeerSessionApi> session = services_.makeSession(RemotePeerSessionInit{
        .id = device.id,
        .sessionIndex = nextSessionIndex_,
        .alias = device.alias,
        .target = device.target,
        .port = device.port,
        .wanConfig = currentWanConfigModel(),
    });
    if (!session) return nullptr;
    // The HUD and quality settings go in before the callbacks are installed, so whatever they set
    // off in the session does not reach the store's hooks yet.
    session->setShowDebugHUD(showDebugHUD_);
    session->broadcastDebugHUD(showDebugHUD_);
    session->setQualityMode(defaultQualityMode_);
    installSessionCallbacks(*session);
    // The map is handed over before the order list, so an id added to the order already has its
    // session. With an order of B, A, a new session C gives C, B, A.
    auto sessions = sessions_;
    sessions[device.id] = session;
    setSessions(std::move(sessions));
    auto order = activeSessionOrder_;
    order.insert(order.begin(), device.id);
    setActiveSessionOrder(std::move(order));
    return session;
}

// The hooks hold a QPointer, which turns null once the store is destroyed, and each tests it
// before touching the store. Hooks that need the session receive it as an argument instead of
// capturing it, so the callbacks do not keep their own session alive.
void AppState::installSessionCallbacks(RemotePeerSessionApi& session) {
    const QPointer<AppState> self(this);
    session.setCallbacks(RemotePeerSessionCallbacks{
        .onStateMutated =
            [self] {
                if (self) self->emitChanged(Field::sessions);
            },
        .onStatusLog =
            [self](const std::string& text) {
                if (self) self->setStatusLog(text);
            },
        .onReauthPinNeeded =
            [self](RemotePeerSessionApi& refused) {
                if (!self) return;
                // The refused session's target goes into the quick-connect field in its display
                // form, which connectFromQuickInput sanitizes again. The password is emptied so
                // that the refused one is not sent again from the field, and selecting the session
                // ties the new entry to the device that asked for it.
                self->setQuickConnectTarget(formatInput(refused.target()));
                self->setQuickConnectPassword({});
                self->setSelectedSessionID(refused.id());
                self->emitChanged(Field::sessions);
            },
        .onConnected =
            [self](RemotePeerSessionApi& connected, const std::string& remoteName, const std::string& remoteDeviceID,
                   bool passwordAdmitted) {
                if (self) self->handleSessionConnected(connected, remoteName, remoteDeviceID, passwordAdmitted);
            },
        .onRemoteClipboard =
            [self](const RemoteClipboardContent& content) {
                if (!self) return;
                self->services_.neighbours.clipboardSync.applyRemoteClipboard(
                    content.hash.value_or(std::string()), content.clipKind, content.text, content.mimeType,
                    content.imageBase64);
            },
        .onRemoteClipboardFile =
            [self](const std::string& path) {
                if (self) self->enqueueClipboardFile(path);
            },
        .onBeforePasteShortcut =
            [self] {
                // A fresh local copy reaches the host before the paste shortcut does.
                if (!self) return;
                auto& clipboard = self->services_.neighbours.clipboardSync;
                if (clipboard.isRunning() && self->clipboardSyncEnabled_) clipboard.checkLocalPasteboardIfChanged();
            },
        .onPresentNotification =
            [self](RemotePeerSessionApi& from, const RemoteNotification& notification) {
                if (!self) return;
                std::string displayName;
                // The display name is looked up among the sending session's remote apps by bundle
                // id. If none matches it stays empty, and the notification's own appName still
                // goes along as a separate argument.
                for (const RemoteAppSummary& app : from.remoteApps()) {
                    if (app.bundle_id == notification.bundleID) {
                        displayName = app.name;
                        break;
                    }
                }
                // The key joins session id and bundle id, so the same app on two hosts stays
                // apart: session "s1" with bundle "mail" gives "s1::mail", and session "s2" gives
                // "s2::mail".
                self->services_.neighbours.clientNotificationManager.presentRemoteNotification(
                    from.id() + "::" + notification.bundleID, displayName, notification.appName, notification.title,
                    notification.subtitle, notification.body, notification.iconPNG);
            },
        .onUpdateDockBadge =
            [self](const std::string& appKey, const std::string& badgeText) {
                // The switch is read at each call, so turning notification sync on or off takes
                // effect for badges without installing the callbacks again.
                if (self && self->notificationSyncEnabled_)
                    self->services_.neighbours.dockProxyManager.updateBadge(appKey, badgeText);
            },
    });
}

// Runs from the onConnected hook. It files the host under the session's id, which is the id of the
// saved device the session was made for, and then takes over what the book returned.
void AppState::handleSessionConnected(RemotePeerSessionApi& session, const std::string& remoteName,
                                      const std::string& remoteDeviceID, bool passwordAdmitted) {
    services_.neighbours.clipboardSync.start();
    // The password the session itself connected with, and only when the host took it: a trusted
    // admission proves nothing about it, and the quick-connect field may belong to another host.
    const ManagedRemoteDevice device = services_.neighbours.deviceBook.recordConnectedHost(ConnectedHostRecord{
        .existingID = session.id(),
        .remoteName = remoteName,
        .remoteDeviceID = remoteDeviceID,
        .target = session.target(),
        .port = session.port(),
        .passwordUsed = passwordAdmitted ? session.passwordUsed() : std::string(),
    });
    // The alias comes from the record the book returned, so the session shows the name the book
    // settled on and not the one it was made with.
    session.setAlias(device.alias);
    setSelectedSessionID(session.id());
    refreshIdentitySnapshot(false);
    emitChanged(Field::sessions);
}

// The last step of connectDevice and connectDiscoveredPeer; the caller has already chosen the
// password. Alias, target and port are set again because ensureSession may return a session made
// earlier, when the device had other values.
void AppState::connectSession(const ManagedRemoteDevice& device, const std::string& password, bool autoOpenDesktop) {
    const std::shared_ptr<RemotePeerSessionApi> session = ensureSession(device);
    if (!session) return;
    session->setAlias(device.alias);
    session->setTarget(sanitizeForUse(device.target));
    session->setPort(device.port);
    // A session without a bridge skips this step. A bridge that exists gets the present WAN
    // settings, since those passed when the session was made may have changed.
    if (QuorviBridge* bridge = session->bridge()) bridge->setWanConfig(currentWanConfigModel());
    setSelectedSessionID(session->id());
    session->connect(password, autoOpenDesktop);
}

void AppState::connectDevice(const ManagedRemoteDevice& device, bool autoOpenDesktop) {
    const std::string typed(trimmedText(quickConnectPassword_));
    // The match tells whether the quick-connect field names this device. The field may still hold
    // a target and password entered for a different one.
    const auto match = services_.neighbours.deviceBook.findMatchingDevice(quickConnectTarget_);
    // A password typed for this very device is tried; it replaces the saved one only once the host
    // admits it (the connected hook records it), so a mistyped attempt keeps a working password.
    const bool typedForThisDevice = match && match->id == device.id && !typed.empty() && typed != device.savedPassword;
    // With "old" saved and "new" typed while the field names this device, "new" is tried. If the
    // field names another device, "old" is used.
    const std::string password = typedForThisDevice ? typed : !device.savedPassword.empty() ? device.savedPassword : typed;
    connectSession(device, password, autoOpenDesktop);
}

void AppState::connectFromQuickInput(bool autoOpenDesktop) {
    // The target is sanitized before it is tested, so input that sanitizes to nothing ends here
    // with a status text, before the book or a session is touched.
    const std::string target = sanitizeForUse(quickConnectTarget_);
    if (target.empty()) {
        setStatusLog(std::string(L10n::t("log.enter_target")));
        return;
    }
    auto& book = services_.neighbours.deviceBook;
    const auto match = book.findMatchingDevice(target);
    // The match supplies the id and saved password; the full record is fetched by that id for the
    // port, alias, group, favourite mark and notes. If the id is no longer listed, matched is
    // empty and the target is filed as a new device.
    const auto matched = match ? deviceOfID(book, match->id) : std::nullopt;
    const std::uint16_t port = matched ? matched->port : kDefaultConnectPort;
    const std::string typed(trimmedText(quickConnectPassword_));
    // The device is filed at once with the password it had; a typed one reaches the book only
    // through the connected hook, after the host admitted it.
    const ManagedRemoteDevice device = book.addOrUpdateDevice(
        matched ? ManagedDeviceUpdate{.id = matched->id,
                                      .alias = matched->alias,
                                      .target = target,
                                      .port = port,
                                      .savedPassword = match->savedPassword,
                                      .groupTag = matched->groupTag,
                                      .isFavorite = matched->isFavorite,
                                      .notes = matched->notes}
                : ManagedDeviceUpdate{.id = std::nullopt,
                                      .alias = {},
                                      .target = target,
                                      .port = kDefaultConnectPort,
                                      .savedPassword = {},
                                      .groupTag = kDefaultGroupTag,
                                      .isFavorite = false,
                                      .notes = {}});
    const std::shared_ptr<RemotePeerSessionApi> session = ensureSession(device);
    if (!session) return;
    // A held session may still carry the target and port of an earlier attempt, so both are set
    // before connecting.
    session->setTarget(target);
    session->setPort(port);
    if (QuorviBridge* bridge = session->bridge()) bridge->setWanConfig(currentWanConfigModel());
    setSelectedSessionID(session->id());
    // A typed password wins, then the one saved for the match. With neither, the connection is
    // tried with an empty password.
    session->connect(!typed.empty() ? typed : match ? match->savedPassword : std::string(), autoOpenDesktop);
}

void AppState::connectDiscoveredPeer(const DiscoveredPeer& peer, bool autoOpenDesktop) {
    const std::string code = peer.device_code ? digitsOf(*peer.device_code) : std::string();
    const std::string endpoint(peer.endpoint_id ? trimmedText(*peer.endpoint_id) : std::string_view());
    const std::string address = peer.preferredIP().value_or(std::string());
    // The order is device code, endpoint id, then IP address. The code counts only with exactly 9
    // digits: "123 456 789" is used as "123456789", while one with 8 digits falls through to the
    // endpoint id.
    const std::string target = code.size() == 9 ? code : !endpoint.empty() ? endpoint : address;
    if (target.empty()) {
        setStatusLog(std::string(L10n::t("log.enter_target")));
        return;
    }
    setQuickConnectTarget(target);

    auto& book = services_.neighbours.deviceBook;
    std::optional<ManagedRemoteDevice> found;
    // The first device that fits by remote id, target or address is reused, so a known peer does
    // not get a second entry. A fit by address is enough to reuse the entry but not to send its
    // password; that is decided further down.
    for (ManagedRemoteDevice& device : book.devices()) {
        if ((!device.remoteDeviceID.empty() && device.remoteDeviceID == peer.device_id) || device.target == target ||
            (!address.empty() && device.target == address)) {
            found = std::move(device);
            break;
        }
    }
    // Anyone on the LAN can advertise any address or name: a saved password goes only to the
    // device whose id or endpoint id the peer carries, and a password typed for another target
    // goes nowhere.
    const auto endpointOfDevice = [this](const ManagedRemoteDevice& device) {
        for (const TrustedPeerModel& trusted : trustedPeers_)
            if ((!device.remoteDeviceID.empty() && trusted.device_id == device.remoteDeviceID) ||
                (!device.deviceCode.empty() && trusted.device_code == device.deviceCode))
                return trusted.endpoint_id;
        return std::string();
    };
    // A device found by its address alone, with a different remote id and endpoint, is not vouched
    // for. The test that endpoint is not empty keeps a peer without one from matching a device
    // whose endpoint is unknown.
    const bool vouched =
        found && ((!found->remoteDeviceID.empty() && found->remoteDeviceID == peer.device_id) ||
                  (!endpoint.empty() && (found->target == endpoint || endpointOfDevice(*found) == endpoint)));
    // A known device keeps its alias, group, notes and saved password but takes the peer's present
    // target and port. The password stays in the book even when it is not sent below.
    const ManagedRemoteDevice device = book.addOrUpdateDevice(
        found ? ManagedDeviceUpdate{.id = found->id,
                                    .alias = found->alias,
                                    .target = target,
                                    .port = peer.port,
                                    .savedPassword = found->savedPassword,
                                    .groupTag = found->groupTag,
                                    .isFavorite = found->isFavorite,
                                    .notes = found->notes}
              : ManagedDeviceUpdate{.id = std::nullopt,
                                    .alias = peer.device_name,
                                    .target = target,
                                    .port = peer.port,
                                    .savedPassword = {},
                                    .groupTag = kDefaultGroupTag,
                                    .isFavorite = false,
                                    .notes = {}});
    connectSession(device, vouched ? device.savedPassword : std::string(), autoOpenDesktop);
}

// With no session connected the selection is cleared.
void AppState::selectFirstConnectedSession() {
    const auto connected = connectedSessions();
    setSelectedSessionID(connected.empty() ? std::nullopt : std::optional<std::string>(connected.front()->id()));
}

void AppState::disconnectSession(const std::string& id) {
    const auto held = sessions_.find(id);
    if (held == sessions_.end()) return;
    // The local pointer keeps the session alive through disconnect, whatever its callbacks do to
    // the map. The session itself stays in sessions_, so a later connect to the device reuses it.
    const std::shared_ptr<RemotePeerSessionApi> session = held->second;
    session->disconnect();
    if (selectedSessionID_ == id) selectFirstConnectedSession();
    // Clipboard sync serves the client sessions and the host side together, so it stops only when
    // no session is connected and the host is not running.
    if (connectedHostCount() == 0 && !isHostRunning_) services_.neighbours.clipboardSync.stop();
    emitChanged(Field::sessions);
}

void AppState::disconnectAllClientSessions() {
    // A copy: a session's disconnect may call back into the store.
    const SessionMap sessions = sessions_;
    for (const auto& [id, session] : sessions)
        if (session->phase().kind == RemoteSessionPhase::Kind::connected ||
            session->phase().kind == RemoteSessionPhase::Kind::connecting)
            session->disconnect();
    // The selection is cleared outright instead of moving to another session as in
    // disconnectSession, since the connected ones have just been told to disconnect.
    setSelectedSessionID(std::nullopt);
    if (!isHostRunning_) services_.neighbours.clipboardSync.stop();
    setStatusLog(std::string(L10n::t("log.disconnected_all")));
    emitChanged(Field::sessions);
}

void AppState::deleteManagedDevice(ManagedRemoteDevice device) {
    // Taken by value: the caller may hold the device book's own copy, which the removal changes.
    if (const auto held = sessions_.find(device.id); held != sessions_.end()) {
        // The session leaves the map before it is disconnected, so callbacks raised by the
        // disconnect no longer find it in the store. The local pointer keeps it alive until then.
        const std::shared_ptr<RemotePeerSessionApi> session = held->second;
        auto sessions = sessions_;
        sessions.erase(device.id);
        setSessions(std::move(sessions));
        session->disconnect();
    }
    auto order = activeSessionOrder_;
    std::erase(order, device.id);
    setActiveSessionOrder(std::move(order));
    if (!device.remoteDeviceID.empty()) {
        // A failed removal does not keep the device: it leaves the book in any case.
        hostBridge_->removeTrustedPeer(device.remoteDeviceID);
        probeBridge_->removeTrustedPeer(device.remoteDeviceID);
    }
    services_.neighbours.deviceBook.removeDevice(device.id);
    if (selectedSessionID_ == device.id) selectFirstConnectedSession();
    // Drops the device's reports and, if it is being diagnosed, cancels the run, so that a late
    // result does not bring an entry back for a deleted device.
    purgeDiagnosticsCache(device.id);
    setStatusLog(L10n::f("log.deleted_device", device.alias));
}

}  // namespace quorvi::app

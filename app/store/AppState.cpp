/*
 * Holds the application's observable fields and ties them to the core runtimes, the settings, the
 * password vault and the neighbouring subsystems. A field changes through a setter generated from
 * QUORVI_APP_STATE_FIELDS, which stores the value, tells the views and then lets observe save it
 * and pass it on; only the start-up steps in create assign fields directly. Link events and user
 * choices meet in reconcileEffectiveCaptureScheme, which decides between the virtual display and
 * the main screen. The same field list also drives the JSON dump and the setting of a field from
 * text.
 */
#include "app/store/AppState.hpp"

#include "app/capture/ClientStreamQualityConfig.hpp"
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/l10n/L10n.hpp"
#include "app/l10n/L10nTables.hpp"
#include "app/support/Trim.hpp"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <sys/random.h>

#include <algorithm>
#include <cstdio>

namespace quorvi::app {
namespace {

using nlohmann::json;

// A text of the bridge's or the client's encoders as a value of the dump (null when there is none).
json parsed(const std::optional<std::string>& text) { return text ? json::parse(*text, nullptr, false) : json(nullptr); }

// JSON forms of the field types: the dump writes them, the hook's "set" reads them back. The
// models have their encoders beside their decoders (bridge, client video).
json toJson(bool value) { return value; }
// The generated dump code calls toJson on each field and the overload is picked by the field's
// type, so a new field type needs an overload here and a fromJson below.
json toJson(std::int64_t value) { return value; }
json toJson(std::uint16_t value) { return value; }
// The library writes NaN and infinity as null, which the matching fromJson refuses.
json toJson(double value) { return value; }
json toJson(const std::string& value) { return value; }
json toJson(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
json toJson(SidebarTab value) { return std::string(sidebarTabRaw(value)); }
json toJson(QuorviLogLevel value) { return static_cast<int>(value); }
json toJson(StreamQualityMode value) { return static_cast<std::uint32_t>(value); }
json toJson(CaptureScheme value) { return std::string(captureSchemeRaw(value)); }
json toJson(const std::vector<DiscoveredPeer>& peers) { return parsed(encodeDiscoveredPeers(peers)); }
json toJson(const std::vector<TrustedPeerModel>& peers) { return parsed(encodeTrustedPeers(peers)); }

// Only a summary of each session is dumped, keyed by session id. Starting from an empty object
// makes an empty map come out as {} and not null.
json toJson(const SessionMap& sessions) {
    json out = json::object();
    for (const auto& [id, session] : sessions)
        out[id] = {{"phase", std::string(remoteSessionPhaseRaw(session->phase().kind))},
                   {"openWindowCount", session->openWindowCount()}};
    return out;
}
json toJson(const std::vector<std::string>& texts) { return texts; }
json toJson(const DiagReportMap& reports) {
    json out = json::object();
    for (const auto& [id, report] : reports) out[id] = parsed(encodeLinkDiagReport(report));
    return out;
}
json toJson(const DiagTelemetryMap& telemetry) {
    json out = json::object();
    // The app:: prefix is needed: it selects the encoder declared in the namespace itself, not the
    // overloads of this unnamed one.
    for (const auto& [id, t] : telemetry) out[id] = parsed(app::toJson(t));
    return out;
}
json toJson(const DiagCheckedAtMap& times) {
    json out = json::object();
    for (const auto& [id, at] : times)
        out[id] = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return out;
}

// The readers share one contract: false means the value has the wrong type or range, and the
// output is then left as it was.
bool fromJson(const json& in, bool& out) {
    if (!in.is_boolean()) return false;
    out = in.get<bool>();
    return true;
}
bool fromJson(const json& in, std::int64_t& out) {
    if (!in.is_number_integer()) return false;
    out = in.get<std::int64_t>();
    return true;
}
bool fromJson(const json& in, std::uint16_t& out) {
    // The range is checked on the wide type before narrowing; otherwise 65536 would quietly become
    // 0.
    if (!in.is_number_integer() || in.get<std::int64_t>() < 0 || in.get<std::int64_t>() > 65535) return false;
    out = static_cast<std::uint16_t>(in.get<std::int64_t>());
    return true;
}
bool fromJson(const json& in, double& out) {
    // Whole numbers are accepted too, so 3 is read as 3.0.
    if (!in.is_number()) return false;
    out = in.get<double>();
    return true;
}
bool fromJson(const json& in, std::string& out) {
    if (!in.is_string()) return false;
    out = in.get<std::string>();
    return true;
}
bool fromJson(const json& in, std::optional<std::string>& out) {
    // Null is a valid value here and clears the field, the reverse of what toJson writes for an
    // empty optional.
    if (in.is_null()) {
        out.reset();
        return true;
    }
    if (!in.is_string()) return false;
    out = in.get<std::string>();
    return true;
}
bool fromJson(const json& in, SidebarTab& out) {
    if (!in.is_string()) return false;
    // The text must name a known tab; an unknown one is an error and not a default.
    const auto tab = sidebarTabFromRaw(in.get<std::string>());
    if (!tab) return false;
    out = *tab;
    return true;
}
bool fromJson(const json& in, QuorviLogLevel& out) {
    if (!in.is_number_integer()) return false;
    // A number that matches no level is refused, so no value outside the enum gets into the field.
    const auto level = logLevelFromRaw(in.get<int>());
    if (!level) return false;
    out = *level;
    return true;
}
bool fromJson(const json& in, StreamQualityMode& out) {
    if (!in.is_number_integer()) return false;
    const auto mode = streamQualityModeFromRaw(in.get<std::int64_t>());
    if (!mode) return false;
    out = *mode;
    return true;
}
bool fromJson(const json& in, CaptureScheme& out) {
    if (!in.is_string()) return false;
    const auto scheme = captureSchemeFromRaw(in.get<std::string>());
    if (!scheme) return false;
    out = *scheme;
    return true;
}
bool fromJson(const json& in, std::vector<DiscoveredPeer>& out) {
    // The decoder takes text, so the parsed value is written out again for it. Its checks on the
    // list are then the only ones needed.
    auto peers = decodeDiscoveredPeers(in.dump());
    if (!peers) return false;
    out = std::move(*peers);
    return true;
}
bool fromJson(const json& in, std::vector<TrustedPeerModel>& out) {
    auto peers = decodeTrustedPeers(in.dump());
    if (!peers) return false;
    out = std::move(*peers);
    return true;
}

// Sessions, diagnosis results and telemetry come from their own objects, never from a text.
bool fromJson(const json&, SessionMap&) { return false; }
bool fromJson(const json&, DiagReportMap&) { return false; }
bool fromJson(const json&, DiagTelemetryMap&) { return false; }
bool fromJson(const json&, DiagCheckedAtMap&) { return false; }
bool fromJson(const json& in, std::vector<std::string>& out) {
    if (!in.is_array()) return false;
    // Collected aside first, so a bad item halfway through the array leaves the field's old list
    // whole.
    std::vector<std::string> texts;
    for (const json& item : in) {
        if (!item.is_string()) return false;
        texts.push_back(item.get<std::string>());
    }
    out = std::move(texts);
    return true;
}

// True when the session's current phase is one of those given. The phase is read once, so all the
// comparisons see the same value.
bool isPhase(const RemotePeerSessionApi& session, std::initializer_list<RemoteSessionPhase::Kind> kinds) {
    const auto kind = session.phase().kind;
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

struct FieldInfo {
    AppState::Field field;
    std::string_view name;
    bool secret;
};

// One row per field, made from the same list as the setters, so names and secrecy cannot drift
// apart from the fields. logEntries is added by hand because it is not in that list and has no
// generated setter.
constexpr FieldInfo kFields[] = {
#define QUORVI_FIELD_INFO(name, Name, Type, secret) {AppState::Field::name, #name, secret},
    QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_INFO)
#undef QUORVI_FIELD_INFO
        {AppState::Field::logEntries, "logEntries", false},
};

}  // namespace

// Builds the state in an order the steps rely on. The bridges come first, since later steps use
// them without a check. Fields are filled before the launch line reads the scheme and frame rate,
// and the log mirror is installed before that line is written. When a bridge cannot be made the
// result is null, and the half-built state is cleaned up by its destructor.
std::unique_ptr<AppState> AppState::create(Services services, std::string* error) {
    std::unique_ptr<AppState> state(new AppState(std::move(services)));
    if (!state->createBridges(error)) return nullptr;
    state->initialiseFields();
    state->loadPasswords();
    state->installLogMirror();
    state->logLaunchLine();
    state->wireUpdaterAndFeed();
    state->refreshLaunchAtLoginStatus();
    state->wireProbeResults();
    state->wireDiagPasswordRefill();
    state->setupHostCallbacks();
    state->setupSharedManagers();
    return state;
}

AppState::AppState(Services services) : services_(std::move(services)) {}

AppState::~AppState() {
    // Taken off first, so that nothing logged during the teardown is sent to a mirror that is
    // going away.
    services_.logger.setOnEntryAppended(services_.mainThread, {});
    // The managers' senders keep the host bridge; its closures, and the others', reach us.
    for (const auto& bridge : {hostBridge_, probeBridge_, diagBridge_}) {
        // A bridge is null here when createBridges gave up before reaching it.
        if (bridge) bridge->close();
    }
}

// Makes the host, probe and diagnosis bridges, one after another. Each is tried only if the one
// before it exists, so checking the last is enough to know that all three do.
bool AppState::createBridges(std::string* error) {
    const auto deviceName = [this] {
        std::string name = services_.hostName ? services_.hostName() : std::string();
        // An empty host name is replaced, so a bridge is not given an empty device name.
        return name.empty() ? std::string(kNoHostNameDeviceName) : name;
    };
    hostBridge_ = QuorviBridge::create(services_.core, deviceName());
    if (hostBridge_) probeBridge_ = QuorviBridge::create(services_.core, deviceName());
    if (probeBridge_) diagBridge_ = QuorviBridge::create(services_.core, deviceName());
    if (diagBridge_) return true;
    if (error) *error = QuorviBridge::kRuntimeCreationFailed;
    return false;
}

// Assigns the fields directly and not through their setters. The observers would write the
// settings just read straight back and call neighbours before the state is wired to them.
void AppState::initialiseFields() {
    const AppSettings settings = readAppSettings(services_.settings);
    selectedTab_ = SidebarTab::remoteHome;
    statusLog_ = std::string(L10n::t("status.ready"));
    // Marks the ready text as already logged, so setting the same text again writes no log line.
    loggedStatusLog_ = statusLog_;
    selectedLogLevel_ = QuorviLogLevel::debug;
    hostPort_ = kDefaultHostPort;
    silentClickMode_ = settings.silentClickMode;
    hoverCursorSync_ = settings.hoverCursorSync;
    preventDisplaySleep_ = settings.preventDisplaySleep;
    dynamicResolutionBoost_ = settings.dynamicResolutionBoost;
    targetFPS_ = settings.targetFPS;
    // A stored number that matches no mode falls back to automatic.
    defaultQualityMode_ = streamQualityModeFromRaw(settings.defaultQualityMode).value_or(StreamQualityMode::auto_);
    showDebugHUD_ = settings.showDebugHUD;
    clipboardSyncEnabled_ = settings.clipboardSyncEnabled;
    notificationSyncEnabled_ = settings.notificationSyncEnabled;
    remoteAudioEnabled_ = settings.remoteAudioEnabled;
    muteHostAudioDuringRemote_ = settings.muteHostAudioDuringRemote;
    captureScheme_ = settings.captureScheme;
    suppressAntiFraudWarning_ = settings.suppressAntiFraudWarning;
    autoStartHostOnLaunch_ = settings.autoStartHostOnLaunch;
    diagRememberPassword_ = true;
    // The field holds the display form, while observe saves the sanitized one, so the text is
    // formatted again on each launch.
    quickConnectTarget_ = formatInput(settings.quickConnectTarget);
    myFormattedDeviceCode_ = kUnformattedDeviceCode;
    coordStatusText_ = std::string(L10n::t("host.not_listening"));
    wanCoordURL_ = services_.wanDefaults.coordURL;
    wanRelayURL_ = services_.wanDefaults.relayURL;
    wanRelayAuthToken_ = services_.wanDefaults.relayAuthToken;
    wanEnablePublicFallback_ = true;
    wanAllowInsecureTLS_ = false;
    // Only the two permission checks that can be read directly are done here; direct capture is
    // probed later, by checkDirectCapturePermission.
    hasAccessibilityPermission_ = services_.permissions.accessibilityTrusted();
    hasScreenRecordingPermission_ = services_.permissions.screenCapturePreflight();
}

// Fills the host PIN and the last quick connect password from the vault. Both are assigned
// directly, so the observers that would save them do not run.
void AppState::loadPasswords() {
    // Whatever the vault answers other than a found item counts as no saved password.
    const auto found = [](const platform::CredentialRead& read) -> std::optional<std::string> {
        if (const auto* item = std::get_if<platform::CredentialFound>(&read)) return item->secret;
        return std::nullopt;
    };
    auto& vault = services_.passwords;
    const auto savedPIN =
        found(vault.load(PasswordVault::kHostPinAccount, settings_key::kHostSavedPIN, services_.settings));
    // The injected draw is preferred when there is one; otherwise the PIN comes from the system's
    // random source. Either way formatPIN brings it to six digits.
    hostPIN_ = savedPIN ? *savedPIN : formatPIN(services_.drawPIN ? services_.drawPIN() : secureDrawPIN());
    quickConnectPassword_ =
        found(vault.load(PasswordVault::kQuickConnectAccount, settings_key::kClientLastPIN, services_.settings))
            .value_or(std::string());
    // Written back at once, so a new password stays the same across launches.
    vault.store(PasswordVault::kHostPinAccount, hostPIN_);
}

// Copies each new log entry into logEntries for the views. The mirror keeps at most kLogMirrorCap
// entries and drops the oldest first. The callback is handed the main thread's poster, and its
// QPointer turns a call that arrives after the state is gone into nothing.
void AppState::installLogMirror() {
    services_.logger.setOnEntryAppended(services_.mainThread, [self = QPointer<AppState>(this)](const QuorviLogEntry& entry) {
        if (!self) return;
        self->logEntries_.push_back(entry);
        while (self->logEntries_.size() > kLogMirrorCap) self->logEntries_.pop_front();
        self->emitChanged(Field::logEntries);
    });
}

void AppState::logLaunchLine() {
    std::string version = services_.version;
    // The version is shown with exactly one leading "v" whether or not it came with one: "1.2" and
    // "v1.2" both give "v1.2".
    if (!version.starts_with('v')) version.insert(0, "v");
    services_.logger.info("APP", "launched version=" + version + " multiHost=true scheme=" +
                                     std::string(captureSchemeRaw(captureScheme_)) +
                                     " fps=" + std::to_string(targetFPS_));
}

void AppState::wireUpdaterAndFeed() {
    // Read at each call and not copied now, so the updater and the feed follow later changes of
    // the address without being wired again.
    const auto coordURL = [self = QPointer<AppState>(this)] {
        return self ? std::string(trimmedText(self->wanCoordURL_)) : std::string();
    };
    auto& updater = services_.neighbours.updater;
    updater.setCoordURLProvider(coordURL);
    updater.setOnLog([self = QPointer<AppState>(this)](const std::string& text) {
        if (self) self->setStatusLog(text);
    });
    updater.setOnPrepareForRelaunch([self = QPointer<AppState>(this)] {
        // The updater is about to replace the process, so everything that must not be left behind
        // is wound up here.
        if (self) self->prepareForImmediateExit();
    });
    services_.neighbours.communityFeed.setCoordURLProvider(coordURL);
}

void AppState::wireProbeResults() {
    // The answers arrive on a core thread; only the decoded list crosses to the main thread.
    probeBridge_->setOnProbeResults(
        [self = QPointer<AppState>(this), &mainThread = services_.mainThread](std::vector<DeviceProbeResultModel> results) {
            mainThread.post([self, results = std::move(results)] {
                if (self) self->services_.neighbours.deviceBook.applyProbeResults(results);
            });
        });
}

// Takes in a link report from the core while a client is connected to this host. The flags for an
// active client and for the LAN are set before the last call, because the choice of display is
// made from them.
void AppState::handleLinkQuality(const ControlEventMessage& event) {
    const StreamNetworkTier tier = streamNetworkTierFromEvent(event);
    setHasActiveHostClient(true);
    // A report that does not say counts as not local, which keeps the virtual display off.
    setIsHostSessionPhysicalLan(event.physical_lan.value_or(false));
    const std::uint32_t rtt = linkRttFromEvent(event);
    services_.neighbours.captureManager.setNetworkTier(tier);
    services_.neighbours.captureManager.setLinkRTTMs(rtt);
    lastHostLinkTier_ = tier;
    lastHostLinkRTT_ = rtt;
    renderHostLinkBadge();
    reconcileEffectiveCaptureScheme("link_quality");
}

void AppState::renderHostLinkBadge() {
    // No report has come yet, so there is no tier to show.
    if (!lastHostLinkTier_) return;
    std::string badge(L10n::t(streamNetworkTierKey(*lastHostLinkTier_)));
    // A round trip of 0 means there is no figure to show. With 12 the badge ends in " · 12ms";
    // with 0 it is the tier's name alone.
    if (lastHostLinkRTT_ != 0) badge += " \u00b7 " + std::to_string(lastHostLinkRTT_) + "ms";
    setHostLinkBadge(std::move(badge));
}

// Setters: store, tell the views, run the field's observer.
#define QUORVI_FIELD_SETTER(name, Name, Type, secret) \
    void AppState::set##Name(Type value) {             \
        name##_ = std::move(value);                    \
        emitChanged(Field::name);                      \
        observe(Field::name);                          \
    }
// The observer runs after the views have been told and for every set, even when the value is
// unchanged. Code that must not save or forward a value has to assign the member directly, as
// initialiseFields does.
QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_SETTER)
#undef QUORVI_FIELD_SETTER

void AppState::observe(Field field) {
    // Reactions to a changed field: saving it, passing it to the subsystem that acts on it, or
    // both. Fields that need neither fall to the default case.
    SettingsStore& settings = services_.settings;
    switch (field) {
        case Field::statusLog:
            // Setting the same text twice in a row logs it once.
            if (statusLog_ != loggedStatusLog_) {
                loggedStatusLog_ = statusLog_;
                services_.logger.log(QuorviLogLevel::debug, "UI", statusLog_);
            }
            break;
        case Field::hostPIN: services_.passwords.store(PasswordVault::kHostPinAccount, hostPIN_); break;
        case Field::silentClickMode:
            services_.neighbours.inputInjector.setSilentMode(silentClickMode_);
            settings.set(settings_key::kSilentClickMode, silentClickMode_);
            break;
        case Field::hoverCursorSync:
            services_.neighbours.inputInjector.setHoverCursorSync(hoverCursorSync_);
            settings.set(settings_key::kHoverCursorSync, hoverCursorSync_);
            break;
        case Field::preventDisplaySleep:
            services_.sleepPreventer.setEnabled(preventDisplaySleep_);
            settings.set(settings_key::kPreventDisplaySleep, preventDisplaySleep_);
            break;
        case Field::dynamicResolutionBoost:
            services_.neighbours.captureManager.setDynamicResolutionEnabled(dynamicResolutionBoost_);
            settings.set(settings_key::kDynamicResolutionBoost, dynamicResolutionBoost_);
            // The core keeps its own copy of the frame rate, this switch and the permissions for
            // diagnosis, so it is told of the change.
            syncHostDiagState();
            break;
        case Field::targetFPS:
            services_.neighbours.captureManager.setTargetFPS(targetFPS_);
            settings.set(settings_key::kTargetFPS, targetFPS_);
            syncHostDiagState();
            break;
        case Field::defaultQualityMode:
            settings.set(settings_key::kDefaultQualityMode, static_cast<std::int64_t>(defaultQualityMode_));
            // Open sessions change over at once and do not wait for the next connection.
            for (const auto& [id, session] : sessions_) session->applyStreamQuality(defaultQualityMode_, true);
            break;
        case Field::showDebugHUD:
            settings.set(settings_key::kShowDebugHUD, showDebugHUD_);
            for (const auto& [id, session] : sessions_) {
                session->setShowDebugHUD(showDebugHUD_);
                session->broadcastDebugHUD(showDebugHUD_);
                session->setQualityMode(defaultQualityMode_);
            }
            break;
        case Field::clipboardSyncEnabled:
            services_.neighbours.clipboardSync.setEnabled(clipboardSyncEnabled_);
            settings.set(settings_key::kClipboardSync, clipboardSyncEnabled_);
            break;
        case Field::notificationSyncEnabled:
            services_.neighbours.notificationMonitor.setEnabled(notificationSyncEnabled_);
            services_.neighbours.clientNotificationManager.setEnabled(notificationSyncEnabled_);
            settings.set(settings_key::kNotificationSync, notificationSyncEnabled_);
            break;
        case Field::remoteAudioEnabled:
            settings.set(settings_key::kRemoteAudioSync, remoteAudioEnabled_);
            syncHostAudioPreferences();
            break;
        case Field::muteHostAudioDuringRemote:
            settings.set(settings_key::kMuteHostAudio, muteHostAudioDuringRemote_);
            // Forgets what the client asked for, so the host user's new choice takes effect;
            // syncHostAudioPreferences would otherwise keep preferring the client's.
            clientRequestedMuteHost_.reset();
            syncHostAudioPreferences();
            break;
        case Field::captureScheme:
            settings.set(settings_key::kCaptureScheme, std::string(captureSchemeRaw(captureScheme_)));
            // The reason matters: a change made by the user gets a status line even when nothing
            // has to be moved.
            reconcileEffectiveCaptureScheme("user_changed");
            break;
        case Field::suppressAntiFraudWarning:
            settings.set(settings_key::kSuppressAntiFraudWarning, suppressAntiFraudWarning_);
            break;
        case Field::autoStartHostOnLaunch:
            settings.set(settings_key::kAutoStartOnLaunch, autoStartHostOnLaunch_);
            break;
        case Field::quickConnectTarget:
            settings.set(settings_key::kLastHostIP, sanitizeForUse(quickConnectTarget_));
            // May set quickConnectPassword and so enter observe again for that field. It goes no
            // further, since that case only stores the password.
            applyPasswordFill();
            break;
        case Field::quickConnectPassword:
            services_.passwords.store(PasswordVault::kQuickConnectAccount, quickConnectPassword_);
            break;
        default: break;
    }
}

// Fills in the saved password of the device that the typed target matches. A password already
// present is never replaced, but one made only of spaces counts as absent.
void AppState::applyPasswordFill() {
    if (!trimmedText(quickConnectPassword_).empty()) return;
    const auto device = services_.neighbours.deviceBook.findMatchingDevice(quickConnectTarget_);
    if (!device || device->savedPassword.empty()) return;
    setQuickConnectPassword(device->savedPassword);
}

// The sessions in the order of activeSessionOrder_. Those still connecting are included, and ids
// in the order without a session are skipped.
std::vector<std::shared_ptr<RemotePeerSessionApi>> AppState::connectedSessions() const {
    std::vector<std::shared_ptr<RemotePeerSessionApi>> out;
    for (const std::string& id : activeSessionOrder_) {
        const auto it = sessions_.find(id);
        if (it != sessions_.end() &&
            isPhase(*it->second, {RemoteSessionPhase::Kind::connected, RemoteSessionPhase::Kind::connecting}))
            out.push_back(it->second);
    }
    return out;
}

// Picks the session whose progress or error the quick status should show. The selected one comes
// first if it is connecting or has failed, then the first such session in order; null when there
// is none.
std::shared_ptr<RemotePeerSessionApi> AppState::quickStatusSession() const {
    const auto showsProgress = [](const RemotePeerSessionApi& session) {
        return isPhase(session, {RemoteSessionPhase::Kind::connecting, RemoteSessionPhase::Kind::error});
    };
    if (selectedSessionID_) {
        const auto it = sessions_.find(*selectedSessionID_);
        if (it != sessions_.end() && showsProgress(*it->second)) return it->second;
    }
    for (const std::string& id : activeSessionOrder_) {
        const auto it = sessions_.find(id);
        if (it != sessions_.end() && showsProgress(*it->second)) return it->second;
    }
    return nullptr;
}

std::int64_t AppState::connectedHostCount() const {
    return std::count_if(sessions_.begin(), sessions_.end(), [](const auto& entry) {
        return isPhase(*entry.second, {RemoteSessionPhase::Kind::connected});
    });
}

// Counts the saved devices that are seen online, on the LAN or beyond it, or that have a connected
// session. A device that is both counts once, and a session whose id matches no saved device is
// not counted.
std::int64_t AppState::onlineDeviceCount() const {
    const auto presence = services_.neighbours.deviceBook.presenceByID();
    std::int64_t count = 0;
    for (const ManagedRemoteDevice& device : services_.neighbours.deviceBook.devices()) {
        const auto state = presence.find(device.id);
        const bool online = state != presence.end() && (state->second == DeviceOnlineState::lanOnline ||
                                                         state->second == DeviceOnlineState::wanOnline);
        const auto session = sessions_.find(device.id);
        const bool connected =
            session != sessions_.end() && isPhase(*session->second, {RemoteSessionPhase::Kind::connected});
        if (online || connected) ++count;
    }
    return count;
}

std::int64_t AppState::totalOpenRemoteWindows() const {
    std::int64_t total = 0;
    for (const auto& [id, session] : sessions_) total += session->openWindowCount();
    return total;
}

// Either way of capturing the screen will do, but control of the input is always needed.
bool AppState::hasAllHostPermissions() const {
    return (hasScreenRecordingPermission_ || hasDirectCapturePermission_) && hasAccessibilityPermission_;
}

std::string AppState::missingHostPermissionSummary() const {
    const bool screen = hasScreenRecordingPermission_ || hasDirectCapturePermission_;
    const bool access = hasAccessibilityPermission_;
    if (screen && access) return {};
    // A shortfall of the display itself is named before the general texts, which would tell the
    // user only which permission is missing.
    if (const auto shortfall = services_.permissions.displayShortfall()) return displayPermissionSummary(*shortfall);
    if (screen) return std::string(L10n::t("perm.missing_ax"));
    if (access) return std::string(L10n::t("perm.missing_screen"));
    return std::string(L10n::t("perm.missing_both"));
}

// The virtual display is used only when all four hold: the host runs, a client is active, that
// client is on the physical LAN, and the user chose the scheme. Choosing it without a client
// therefore only arms it.
bool AppState::effectiveUseVirtualDisplay() const {
    return isHostRunning_ && hasActiveHostClient_ && isHostSessionPhysicalLan_ &&
           captureScheme_ == CaptureScheme::virtualDisplay;
}

bool AppState::diagIsRunningForSelected() const {
    // The middle test is needed because two empty optionals compare equal, which would report a
    // running test for no device.
    return diagIsRunning_ && diagTestingDeviceID_ && diagTestingDeviceID_ == diagSelectedDeviceID_;
}

void AppState::refreshLaunchAtLoginStatus() {
    // Every status other than disabled counts as on.
    const bool enabled = services_.launchAtLogin.currentStatus() != LaunchAtLoginManager::Status::disabled;
    setLaunchAtLoginFlag(enabled);
    setLaunchAtLoginRequiresApproval(false);
}

void AppState::setLaunchAtLogin(bool enabled) {
    const auto result = services_.launchAtLogin.setEnabled(enabled);
    // Read back even after a failure, so the switch shows what the system really has and not what
    // was asked for.
    refreshLaunchAtLoginStatus();
    if (!result) {
        setStatusLog(L10n::f("log.launch_at_login_failed", result.error().description));
        return;
    }
    setStatusLog(std::string(L10n::t(*result == LaunchAtLoginManager::Status::enabled ? "log.launch_at_login_on"
                                                                                       : "log.launch_at_login_off")));
}

// Gives the core the host's figures for diagnosis. It reads the current members, so callers must
// have stored the new value first, as the generated setters do.
void AppState::syncHostDiagState() {
    // Held at 0 from below, as a count of -1 would turn into 4294967295 in the unsigned type.
    const auto streams = static_cast<std::uint32_t>(std::max<std::int64_t>(0, activeStreamCount_));
    // Kept within 15 and 1000: a target of 5 is reported as 15 and one of 5000 as 1000.
    const auto fps = static_cast<std::uint32_t>(std::clamp<std::int64_t>(targetFPS_, 15, 1000));
    services_.core.update_host_diag_state(hostBridge_->runtime(), streams, fps, dynamicResolutionBoost_,
                                          hasScreenRecordingPermission_ || hasDirectCapturePermission_,
                                          hasAccessibilityPermission_);
}

void AppState::refreshPermission() {
    setHasAccessibilityPermission(services_.permissions.accessibilityTrusted());
    // Without the preflight and without a direct capture that worked before, both flags are
    // cleared and the probe is not run.
    if (!services_.permissions.screenCapturePreflight() && !hasDirectCapturePermission_) {
        setHasScreenRecordingPermission(false);
        setHasDirectCapturePermission(false);
        return;
    }
    setHasScreenRecordingPermission(true);
    // The probe is left for a later turn of the main thread, so the caller returns before it runs.
    services_.mainThread.post([self = QPointer<AppState>(this)] {
        if (self) self->checkDirectCapturePermission();
    });
}

void AppState::checkDirectCapturePermission() {
    // A successful probe proves that the screen can be captured, so it sets both flags. A failed
    // one withdraws only the direct permission, because the other has its own check.
    if (services_.permissions.probeCaptureContent()) {
        setHasDirectCapturePermission(true);
        setHasScreenRecordingPermission(true);
    } else {
        setHasDirectCapturePermission(false);
    }
}

void AppState::handleApplicationDidBecomeActive() { refreshPermission(); }

void AppState::handleMainPanelAppear() {
    // Done each time the panel appears; the services below are started only the first time.
    refreshPermission();
    refreshLaunchAtLoginStatus();
    if (didStartBackgroundServices_) return;
    // Set before the services start, so an appearance in the middle of that finds them marked as
    // started.
    didStartBackgroundServices_ = true;
    startDiscovery();
    services_.neighbours.updater.startScheduledChecks();
    services_.neighbours.communityFeed.startScheduledRefresh();
    if (autoStartHostOnLaunch_ && !isHostRunning_)
        services_.mainThread.post([self = QPointer<AppState>(this)] {
            if (self) self->startHostAtLaunch();
        });
}

// Runs from the main thread's queue, some time after the panel appeared. The permissions are read
// afresh, and the setting and the running host are checked again because either may have changed
// in between.
void AppState::startHostAtLaunch() {
    checkDirectCapturePermission();
    setHasAccessibilityPermission(services_.permissions.accessibilityTrusted());
    setHasScreenRecordingPermission(services_.permissions.screenCapturePreflight());
    if (!autoStartHostOnLaunch_ || isHostRunning_) return;
    if (!hasAllHostPermissions()) {
        if (services_.permissions.displayShortfall())
            setStatusLog(L10n::f("log.host_autostart_need_x11", missingHostPermissionSummary()));
        else
            setStatusLog(std::string(L10n::t("log.host_autostart_need_perm")));
        return;
    }
    // A failed start leaves its own line.
    if (startHost()) setStatusLog(std::string(L10n::t("log.host_auto_started_on_launch")));
}

void AppState::startDiscovery() {
    // Must come before the probe of the saved devices, which takes their endpoints from the
    // trusted peers that this loads.
    refreshIdentitySnapshot(true);
    services_.core.start_discovery(probeBridge_->runtime());
    probeAllSavedDevicesNow();
    schedulePresenceTick();
}

// Asks about all saved devices in one batch. The answers come back through the callback set in
// wireProbeResults.
void AppState::probeAllSavedDevicesNow() {
    std::vector<DeviceProbeQueryModel> queries;
    for (const ManagedRemoteDevice& device : services_.neighbours.deviceBook.devices()) {
        std::string endpoint;
        for (const TrustedPeerModel& peer : trustedPeers_) {
            // The empty checks matter: without them a device with no id or code would match the
            // first peer that lacks one too. If no peer matches, the endpoint stays empty and the
            // device is still asked about by its target.
            if ((!device.remoteDeviceID.empty() && peer.device_id == device.remoteDeviceID) ||
                (!device.deviceCode.empty() && peer.device_code == device.deviceCode)) {
                endpoint = peer.endpoint_id;
                break;
            }
        }
        queries.push_back({.id = device.id,
                           .target = sanitizeForUse(device.target),
                           .pin = device.savedPassword,
                           .endpoint_id = std::move(endpoint)});
    }
    probeBridge_->probeDevicesOnline(queries);
}

// Each tick arms the next only after its own work is done, so a slow tick delays the following one
// and does not overlap it.
void AppState::schedulePresenceTick() {
    discoveryTimer_ = services_.timers.after(kPresenceInterval, [this] {
        presenceTick();
        schedulePresenceTick();
    });
}

void AppState::presenceTick() {
    setDiscoveredPeers(probeBridge_->listPeers());
    // While the host is not running the identity is not polled. The network fields are left out,
    // because reading them back would overwrite what the user is typing.
    if (isHostRunning_) refreshIdentitySnapshot(false);
    ++presenceTickCounter_;
    // The saved devices are probed on every 60th tick, and only if the user can see the
    // application. A tick missed for that reason is not made up: the next chance is 60 ticks
    // later.
    if (presenceTickCounter_ % 60 == 0 && services_.userCanSeeApplication && services_.userCanSeeApplication())
        probeAllSavedDevicesNow();
}

// Puts the texts held in fields into the language now in use. The coordination status can be
// translated again because its raw form is kept in rawCoordStatus_.
void AppState::refreshLocalizedState() {
    if (isHostRunning_ && !rawCoordStatus_.empty())
        setCoordStatusText(L10n::translateCoreMessage(rawCoordStatus_));
    else if (!isHostRunning_)
        setCoordStatusText(std::string(L10n::t("host.not_listening")));
    renderHostLinkBadge();
    // The ready text of any language becomes the current language's; other lines keep their words.
    for (int language = 0; language <= static_cast<int>(ResolvedLanguage::ru); ++language) {
        const std::string* ready = l10n_tables::lookup(static_cast<ResolvedLanguage>(language), "status.ready");
        if (ready && *ready == statusLog_) {
            setStatusLog(std::string(L10n::t("status.ready")));
            break;
        }
    }
    for (const auto& [id, session] : sessions_) session->refreshLocalizedStrings();
}

// The orderly shutdown. The host and its audio stop before the sessions are cut, and the displays
// and windows are put back after that.
void AppState::terminate() {
    services_.core.stop_host(hostBridge_->runtime());
    services_.neighbours.audioStreamer.stopSynchronously();
    for (const auto& [id, session] : sessions_) session->disconnect();
    services_.neighbours.mobileViewportCoordinator.restoreAll(true);
    services_.neighbours.virtualDisplayManager.destroyVirtualDisplay();
    services_.neighbours.dockProxyManager.terminateAll();
}

// The shutdown for a relaunch. Open sheets are closed first; then the host, audio and sessions
// stop as in terminate, but windows are moved back without destroying the virtual display.
void AppState::prepareForImmediateExit() {
    services_.neighbours.updater.setShowingUpdateSheet(false);
    setShowingPermissionGuideSheet(false);
    setShowingAntiFraudSheet(false);
    if (services_.closeAttachedSheets) services_.closeAttachedSheets();
    services_.core.stop_host(hostBridge_->runtime());
    services_.neighbours.audioStreamer.stopSynchronously();
    for (const auto& [id, session] : sessions_) session->disconnect();
    services_.neighbours.virtualDisplayManager.restoreWindows();
    services_.neighbours.dockProxyManager.terminateAll();
    // The process may end without its orderly shutdown: what is pending is written now.
    services_.settings.flush();
    services_.logger.flush();
}

// Reads identity, status and trusted peers back from the core. With syncWanFields the network
// settings are overwritten as well, so pass true only when unsaved edits to them may be lost. If
// the host bridge gives no snapshot, everything stays as it was.
void AppState::refreshIdentitySnapshot(bool syncWanFields) {
    const auto snapshot = hostBridge_->getIdentitySnapshot();
    if (!snapshot) return;
    setMyFormattedDeviceCode(snapshot->formatted_code);
    setMyRawDeviceCode(snapshot->device_code);
    setMyHostTicket(snapshot->host_ticket);
    if (isHostRunning_) {
        // The raw text is kept beside the translated one, so a change of language can translate it
        // again.
        rawCoordStatus_ = snapshot->coord_status;
        setCoordStatusText(L10n::translateCoreMessage(snapshot->coord_status));
    }
    // Keyed by device id in list order: a later entry replaces an earlier one.
    std::vector<TrustedPeerModel> peers;
    // Adds a peer or updates the one with the same device id. With keepNewer a record replaces the
    // held one only if it is at least as recent: against a held time of 100, one of 90 is dropped
    // and one of 100 is taken.
    const auto merge = [&peers](const TrustedPeerModel& peer, bool keepNewer) {
        const auto held = std::find_if(peers.begin(), peers.end(),
                                       [&](const TrustedPeerModel& p) { return p.device_id == peer.device_id; });
        if (held == peers.end())
            peers.push_back(peer);
        else if (!keepNewer || peer.last_connected_ms >= held->last_connected_ms)
            *held = peer;
    };
    for (const TrustedPeerModel& peer : snapshot->trusted_peers) merge(peer, false);
    // Each client session's runtime may know a peer more recently; on equal times its record wins.
    for (const auto& [id, session] : sessions_) {
        if (!session->bridge()) continue;
        const auto sessionSnapshot = session->bridge()->getIdentitySnapshot();
        if (!sessionSnapshot) continue;
        for (const TrustedPeerModel& peer : sessionSnapshot->trusted_peers) merge(peer, true);
    }
    // Most recent first; the stable sort keeps the merged order for peers with equal times.
    std::stable_sort(peers.begin(), peers.end(), [](const TrustedPeerModel& a, const TrustedPeerModel& b) {
        return a.last_connected_ms > b.last_connected_ms;
    });
    setTrustedPeers(std::move(peers));
    // The setter has already stored the list, so the device book gets the merged and sorted one.
    services_.neighbours.deviceBook.syncFromTrustedPeers(trustedPeers_);
    if (syncWanFields) {
        const WanConfigModel& wan = snapshot->wan_config;
        setWanCoordURL(wan.coord_url);
        setWanRelayURL(wan.relay_url);
        setWanRelayAuthToken(wan.relay_auth_token.value_or(std::string()));
        setWanEnablePublicFallback(wan.enable_public_fallback);
        setWanAllowInsecureTLS(wan.allow_insecure_tls);
    }
}

// The network settings as the fields have them now, without surrounding spaces. The token is
// always set, as an empty text when there is none.
WanConfigModel AppState::currentWanConfigModel() const {
    return WanConfigModel{
        .coord_url = std::string(trimmedText(wanCoordURL_)),
        .relay_url = std::string(trimmedText(wanRelayURL_)),
        .relay_auth_token = std::string(trimmedText(wanRelayAuthToken_)),
        .enable_public_fallback = wanEnablePublicFallback_,
        .allow_insecure_tls = wanAllowInsecureTLS_,
    };
}

void AppState::saveWanSettings() {
    const WanConfigModel model = currentWanConfigModel();
    // Every runtime must take it: a refused one (or one that could not save it, which keeps the
    // values in memory only) means the settings are not saved.
    bool saved = true;
    for (QuorviBridge* bridge : {hostBridge_.get(), probeBridge_.get(), diagBridge_.get()})
        saved = bridge->setWanConfig(model) && saved;
    for (const auto& [id, session] : sessions_)
        if (session->bridge()) saved = session->bridge()->setWanConfig(model) && saved;
    // Loads the fields from the host's runtime again, so the comparison below tests what the core
    // kept and not what was typed.
    refreshIdentitySnapshot(true);
    probeAllSavedDevicesNow();
    // Both sides come from currentWanConfigModel, so a token the core reports as missing reads
    // back as empty and still counts as equal.
    if (!saved || currentWanConfigModel() != model) {
        setStatusLog(std::string(L10n::t("log.wan_save_failed")));
        return;
    }
    setStatusLog(std::string(L10n::t(isHostRunning_ ? "log.wan_saved_restart" : "log.wan_saved")));
}

void AppState::revokeTrustedPeer(TrustedPeerModel peer) {
    // Taken by value: the caller may pass an element of trustedPeers, which the refresh replaces.
    // 0 removed, 1 already gone (the runtimes share one trust list); anything else is a failure.
    bool failed = false;
    // Each runtime is told, the sessions' included, since refreshIdentitySnapshot merges the peers
    // of the sessions back into the list.
    std::vector<QuorviRuntime*> runtimes{hostBridge_->runtime(), probeBridge_->runtime()};
    for (const auto& [id, session] : sessions_)
        if (session->bridge()) runtimes.push_back(session->bridge()->runtime());
    for (QuorviRuntime* runtime : runtimes) {
        const std::int32_t result = services_.core.remove_trusted_peer(runtime, peer.device_id.c_str());
        failed = failed || (result != 0 && result != 1);
    }
    refreshIdentitySnapshot(false);
    // Checked against the fresh list as well: success is reported only if the peer has really gone
    // from it.
    const bool stillTrusted = std::any_of(trustedPeers_.begin(), trustedPeers_.end(),
                                          [&](const TrustedPeerModel& p) { return p.device_id == peer.device_id; });
    if (failed || stillTrusted) {
        setStatusLog(L10n::f("log.revoke_failed", peer.device_name));
        return;
    }
    setStatusLog(L10n::f("log.revoked_trust", peer.device_name));
}

void AppState::copyToPasteboard(const std::string& text) {
    services_.pasteboard.setPlainText(text);
    // Must follow the write, as it marks the current content as our own so that clipboard sync
    // passes over it.
    services_.neighbours.clipboardSync.ignoreCurrentPasteboardChange({});
}

// A text carrying the access password: clipboard managers that honour the hint keep it out of
// their history.
void AppState::copySecretToPasteboard(const std::string& text) {
    services_.pasteboard.setContents(platform::PasteboardContents{{{"text/plain", text}, {kPasswordHintType, "secret"}}});
    services_.neighbours.clipboardSync.ignoreCurrentPasteboardChange({});
}

void AppState::copyMyDeviceCode() {
    // The placeholder is still in the field until the core has given a code, and it must not be
    // copied as if it were one.
    if (myFormattedDeviceCode_ == kUnformattedDeviceCode) {
        setStatusLog(std::string(L10n::t("log.code_not_ready")));
        return;
    }
    copyToPasteboard(myFormattedDeviceCode_);
    setStatusLog(L10n::f("log.copied_code", myFormattedDeviceCode_));
}

void AppState::copyInvitationBundle() {
    if (myFormattedDeviceCode_ == kUnformattedDeviceCode) {
        setStatusLog(std::string(L10n::t("log.code_not_ready")));
        return;
    }
    // The invitation holds the host PIN, so it takes the path for secrets, and the status line
    // does not repeat the text as the one for a plain code does.
    copySecretToPasteboard(L10n::f("invite.template", myFormattedDeviceCode_, hostPIN_));
    setStatusLog(std::string(L10n::t("log.copied_invite")));
}

void AppState::copyMyHostTicket() {
    // Fetched just before copying, so the ticket is the one the core has now.
    refreshIdentitySnapshot(false);
    if (myHostTicket_.empty()) {
        setStatusLog(std::string(L10n::t("log.ticket_need_host")));
        return;
    }
    copyToPasteboard(myHostTicket_);
    setStatusLog(std::string(L10n::t("log.copied_ticket")));
}

// Audio is sent only if the host's setting and the client both want it. For muting, the client's
// wish wins when it has stated one, and the host's setting applies otherwise.
void AppState::syncHostAudioPreferences() {
    services_.neighbours.audioStreamer.updatePreferences(remoteAudioEnabled_ && clientRequestedAudioEnabled_,
                                                         clientRequestedMuteHost_.value_or(muteHostAudioDuringRemote_));
}

// A display that serves an active mobile viewport is not to be removed here, even if the capture
// scheme no longer needs it.
bool AppState::virtualDisplayRemovable() const {
    const auto& display = services_.neighbours.virtualDisplayManager;
    return display.displayID() != 0 && display.hasVirtualDisplayObject() && !display.isMobileViewportActive();
}

// Brings capture, input and the virtual display into line with the scheme, the host's state and
// the client's link. There are three outcomes: a remote client falls back to the main screen, a
// LAN client gets the virtual display, and in every other case the main screen is used. It runs at
// each link report, so repeating it with nothing changed must do no work that the user would
// notice.
void AppState::reconcileEffectiveCaptureScheme(std::string_view reason) {
    auto& capture = services_.neighbours.captureManager;
    auto& injector = services_.neighbours.inputInjector;
    auto& display = services_.neighbours.virtualDisplayManager;
    const auto resyncLater = [this] {
        // Left for a later turn of the main thread, after the changes made here are complete.
        services_.mainThread.post([self = QPointer<AppState>(this)] {
            if (self) self->services_.neighbours.captureManager.syncAppWindows(true);
        });
    };
    if (captureScheme_ == CaptureScheme::virtualDisplay && isHostRunning_ && hasActiveHostClient_ &&
        !isHostSessionPhysicalLan_) {
        // The virtual display serves LAN clients only: this client gets the main screen.
        const bool wasFallback = isVirtualDisplayFallbackForWan_;
        setIsVirtualDisplayFallbackForWan(true);
        // Asked before the mode is switched off and the display destroyed, because afterwards both
        // answers would be no.
        const bool restore = capture.useVirtualDisplayMode() || virtualDisplayRemovable();
        capture.setUseVirtualDisplayMode(false);
        injector.setVirtualDisplayID(0);
        if (virtualDisplayRemovable()) display.destroyVirtualDisplay();
        // Link reports keep coming, so the line is written on entering the fallback, on a user's
        // change, or when something had to be put back, and not at each report.
        if ((!wasFallback && reason == "link_quality") || reason == "user_changed" || restore)
            setStatusLog(std::string(L10n::t("log.virtual_display_lan_only_fallback")));
        if (restore) resyncLater();
        return;
    }
    setIsVirtualDisplayFallbackForWan(false);
    if (effectiveUseVirtualDisplay()) {
        const bool wasOn = capture.useVirtualDisplayMode();
        capture.setUseVirtualDisplayMode(true);
        capture.setRelocationPaused(false);
        // The mode was on and the display stands, so a further link report ends here and does not
        // set it up again.
        if (wasOn && display.displayID() != 0 && display.hasVirtualDisplayObject()) return;
        const bool ok = display.ensureVirtualDisplay();
        setStatusLog(std::string(L10n::t(ok ? "log.virtual_display_on" : "log.virtual_display_fallback")));
        if (!ok) {
            // Without a display the mode is taken back, so capture and input both stay with the
            // main screen.
            capture.setUseVirtualDisplayMode(false);
            injector.setVirtualDisplayID(0);
            return;
        }
        injector.setVirtualDisplayID(display.displayID());
        display.ensureVirtualDisplayReady(3.0, [self = QPointer<AppState>(this)](bool ready) {
            // The display may become ready after the client has left or the scheme has changed, so
            // the need for it is checked again before windows are moved.
            if (!self || !ready || !self->effectiveUseVirtualDisplay()) return;
            auto& neighbours = self->services_.neighbours;
            neighbours.inputInjector.setVirtualDisplayID(neighbours.virtualDisplayManager.displayID());
            neighbours.captureManager.syncAppWindows(true);
        });
        return;
    }
    // As in the fallback above, this has to be known before the next lines change it.
    const bool restore = capture.useVirtualDisplayMode() || virtualDisplayRemovable();
    capture.setUseVirtualDisplayMode(false);
    capture.setRelocationPaused(false);
    injector.setVirtualDisplayID(0);
    if (virtualDisplayRemovable()) display.destroyVirtualDisplay();
    if (reason == "user_changed")
        setStatusLog(std::string(L10n::t(captureScheme_ == CaptureScheme::virtualDisplay
                                             ? "log.virtual_display_armed_lan_only"
                                             : "log.main_display_restored")));
    if (restore) resyncLater();
}

void AppState::returnWindowsToMainDisplay() {
    // Paused before the display goes, while the scheme the user chose stays as it is.
    // reconcileEffectiveCaptureScheme ends the pause when it turns the virtual display on or
    // settles on the main screen.
    services_.neighbours.captureManager.setRelocationPaused(true);
    services_.neighbours.inputInjector.setVirtualDisplayID(0);
    services_.neighbours.virtualDisplayManager.destroyVirtualDisplay();
    setStatusLog(std::string(L10n::t("log.virtual_display_destroyed")));
}

// The view points to a text in the constant table, so it stays valid for the whole run; a field
// that is not in the table gives an empty one.
std::string_view AppState::fieldName(Field field) {
    for (const FieldInfo& info : kFields)
        if (info.field == field) return info.name;
    return {};
}

std::optional<AppState::Field> AppState::fieldFromName(std::string_view name) {
    for (const FieldInfo& info : kFields)
        if (info.name == name) return info.field;
    return std::nullopt;
}

bool AppState::isSecretField(Field field) {
    for (const FieldInfo& info : kFields)
        if (info.field == field) return info.secret;
    return false;
}

// All fields as one JSON object under their names. Secret fields are left out altogether unless
// asked for, so a reader cannot take a missing one for an empty one.
std::string AppState::dumpFieldsJson(bool withSecrets) const {
    json fields = json::object();
#define QUORVI_FIELD_DUMP(name, Name, Type, secret) \
    if (withSecrets || !secret) fields[#name] = toJson(name##_);
    QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_DUMP)
#undef QUORVI_FIELD_DUMP
    json entries = json::array();
    // Entries are written as their formatted lines, separately from the generated part because
    // logEntries is not in the field list.
    for (const QuorviLogEntry& entry : logEntries_) entries.push_back(entry.formatted);
    fields["logEntries"] = std::move(entries);
    // Bytes that are not valid UTF-8 are replaced in the output; the library's default would throw
    // on them.
    return fields.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Sets one field by name from JSON text. It goes through the field's setter, so the views are told
// and the value is saved and passed on just as after a change by the user. A text value needs its
// quotes, since the input must be JSON.
bool AppState::setFieldFromJson(std::string_view wanted, std::string_view text, std::string* error) {
    const json value = json::parse(text, nullptr, false);
    const auto fail = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (value.is_discarded()) return fail("value is not JSON");
// Expands to one test per field, each returning when its name matches. The value is read into a
// local first, so a bad one never reaches the setter.
#define QUORVI_FIELD_SET(name, Name, Type, secret)                          \
    if (wanted == #name) {                                                   \
        Type parsed{};                                                       \
        if (!fromJson(value, parsed)) return fail("bad value for " #name); \
        set##Name(std::move(parsed));                                        \
        return true;                                                         \
    }
    QUORVI_APP_STATE_FIELDS(QUORVI_FIELD_SET)
#undef QUORVI_FIELD_SET
    return fail("unknown field " + std::string(wanted));
}

std::string AppState::formatPIN(std::uint32_t draw) {
    char text[16];
    // Keeps the last six digits and pads with zeros: 1234567 gives "234567" and 42 gives "000042".
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(draw % 1'000'000));
    return text;
}

std::uint32_t AppState::secureDrawPIN() {
    // Rejection sampling keeps the draw uniform: values at or past the last whole multiple of a
    // million are drawn again.
    constexpr std::uint64_t kRange = 1'000'000;
    // 4294967296 holds 4294 whole millions, so the limit is 4294000000. Without it the remainders
    // 0 to 967295 would come up slightly more often than the others.
    constexpr std::uint64_t kLimit = (std::uint64_t{1} << 32) / kRange * kRange;
    for (;;) {
        std::uint32_t value = 0;
        // A failed or short read leaves no full value to use, so it is drawn again.
        if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) continue;
        if (value < kLimit) return static_cast<std::uint32_t>(value % kRange);
    }
}

}  // namespace quorvi::app

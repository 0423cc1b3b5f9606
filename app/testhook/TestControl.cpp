/*
 * Carries out JSON requests from the test socket against the application's AppState. The socket
 * hands a line to handle(), which refuses malformed ones and runs "control" itself, queueing that
 * answer for later; the other ops go through handleNow() and are answered before handle() returns.
 * An action is tried against handleNow()'s own names, then callHostAction(), then
 * runClientAction(), and the search ends at the first that knows it. dump() collects state from
 * the store, the call log and the logger, and from the proxy and sharing managers once
 * setDockProxies() and setSharing() have supplied them.
 */
#include "app/testhook/TestControl.hpp"

#include "app/testhook/ProxyIPCDump.hpp"
#include "app/client/session/RemotePeerSession.hpp"
#include "app/settingsviews/diagnosis/DiagEvaluationContext.hpp"
#include "app/testhook/TestControlClientActions.hpp"
#include "app/support/XdgPaths.hpp"
#include "app/bridge/models/AppListModels.hpp"
#include "app/capture/ScreenCaptureEngine.hpp"


#include <nlohmann/json.hpp>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace quorvi::app {
namespace {

using nlohmann::json;

// Called without an indent, dump() writes no line breaks and escapes those inside strings, so an
// error text of several lines still makes a one-line answer.
std::string failure(const std::string& error) { return json{{"ok", false}, {"error", error}}.dump(); }

}  // namespace

// Returns a control that already listens but knows no managers yet. Until the caller adds
// setDockProxies() and setSharing(), a dump shows empty "proxies", "engines" and "sharing", and
// holdHostEngine is refused. When listening fails, the control is destroyed on the way out and the
// caller gets null.
std::unique_ptr<TestControl> TestControl::fromEnvironment(AppState& state, const CallLog& calls, QuorviLogger& logger,
                                                          std::function<void()> quit) {
    const char* value = std::getenv(kVariable);
    // An empty variable counts the same as an unset one, so no socket is tried at an empty path.
    if (!value || !*value) return nullptr;
    auto control = std::make_unique<TestControl>(state, calls, logger, std::move(quit));
    if (!control->listen(value)) return nullptr;
    return control;
}

// The socket's handler captures `this` and reaches the other fields through handle(). As the last
// field, socket_ is built after them and destroyed before them, so the handler does not outlive
// what it uses; a field added later belongs above it.
TestControl::TestControl(AppState& state, const CallLog& calls, QuorviLogger& logger, std::function<void()> quit)
    : state_(state), calls_(calls), logger_(logger), quit_(std::move(quit)),
      socket_(logger, [this](const std::string& request, const std::function<void(const std::string&)>& answer) {
          handle(request, answer);
      }) {}

bool TestControl::listen(const std::string& path) { return socket_.listen(path); }

void TestControl::handle(const std::string& request, const std::function<void(const std::string&)>& answer) {
    // With exceptions turned off, text that is not JSON parses to a discarded value, for which
    // is_object() is false. The next check therefore covers broken text as well as valid JSON that
    // is an array or a number.
    const json message = json::parse(request, nullptr, false);
    // The contains() test has to come first: on a const json value, operator[] with a missing key
    // is undefined behaviour instead of an error. The same order is kept wherever a request's key
    // is read with operator[].
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
        answer(failure("a request is a JSON object with an \"op\""));
        return;
    }
    if (message["op"] == "control") {
        if (!message.contains("json") || !message["json"].is_string()) {
            answer(failure("control needs \"json\" (a text)"));
            return;
        }
        // Delivered from another thread, as the core does; the store posts what it does with it
        // to the main thread, and the answer is posted after that.
        const std::string text = message["json"].get<std::string>();
        // Without "session" the text goes to the host bridge; a named session replaces this
        // pointer with its own bridge.
        QuorviBridge* bridge = &state_.hostBridge();
        if (message.contains("session")) {
            if (!message["session"].is_string()) {
                answer(failure("\"session\" is a session id"));
                return;
            }
            // An unknown id and a session that has no bridge yet both end as a null pointer, so
            // they share one failure answer.
            const auto it = state_.sessions().find(message["session"].get<std::string>());
            bridge = it == state_.sessions().end() ? nullptr : it->second->bridge();
            if (!bridge) {
                answer(failure("no session with a bridge of that id"));
                return;
            }
        }
        // The worker works on its own copy of the text and on a plain pointer to the bridge.
        // Waiting for it here keeps the main thread from going on to anything else while the
        // pointer is in use.
        std::thread worker([bridge, text] { bridge->receiveControlJson(text.c_str()); });
        worker.join();
        // The queued call lands behind what the worker has already posted to the main thread, so
        // by the time the client reads "ok" those posts have run. `answer` is captured by copy
        // because the parameter is a reference that may be gone once handle() has returned. With
        // `this` as the receiver, Qt drops the call if the control is destroyed first.
        QMetaObject::invokeMethod(this, [answer] { answer(json{{"ok", true}}.dump()); }, Qt::QueuedConnection);
        return;
    }
    answer(handleNow(message));
}

// Fills local JSON values section by section and moves them into one object at the end. Calls and
// log entries are read first, so what the later reads add to either can show only in the next
// dump. `secrets` has to reach both dumpFieldsJson() and the device list, since each holds back
// its own values.
std::string TestControl::dump(bool secrets) const {
    json calls = json::array();
    // The calls that came on another thread than this (the main) one, by their index in "calls".
    json offMain = json::array();
    for (const RecordedCall& call : calls_.calls()) {
        // The size before the push is the index the call is about to get: with two calls already
        // listed, a third made by a worker puts 2 into offMain. The comparison means "off the main
        // thread" only because dump() itself runs on the main thread.
        if (call.thread != std::this_thread::get_id()) offMain.push_back(calls.size());
        calls.push_back(call.text);
    }
    json log = json::array();
    for (const QuorviLogEntry& entry : logger_.recentEntries(QuorviLogLevel::debug, QuorviLogger::kMaxMemoryEntries))
        log.push_back(entry.formatted);
    json sessions = json::array();
    for (const std::string& id : state_.activeSessionOrder()) {
        const auto it = state_.sessions().find(id);
        // The order list and the session map are separate, so an id without an entry in the map is
        // passed over instead of dereferencing end().
        if (it == state_.sessions().end()) continue;
        const RemoteSessionPhase phase = it->second->phase();
        json entry = {{"id", id},
                      {"phase", std::string(remoteSessionPhaseRaw(phase.kind))},
                      {"message", phase.message},
                      {"openWindowCount", it->second->openWindowCount()}};
        // Only a RemotePeerSession has the window state below. Any other implementation of the
        // session interface is listed with just the four fields above, so a reader of the dump
        // can't count on the rest being there.
        if (const auto* real = dynamic_cast<const RemotePeerSession*>(it->second.get())) {
            // One value of the state is taken and every field below is read from it, instead of
            // asking the session again for each.
            const RemotePeerSessionWindowState w = real->windowState();
            json known = json::object();
            // JSON object keys are text, so window ids are written out in decimal. The library's
            // default object sorts keys as text, which puts window "10" before window "9".
            for (const auto& [window, item] : w.knownWindows)
                known[std::to_string(window)] = {{"kind", item.kind}, {"width", item.width}, {"height", item.height},
                                                 {"title", item.title}};
            json docked = json::object();
            for (const auto& [window, key] : w.windowToDockKey) docked[std::to_string(window)] = key;
            // toJson() returns JSON as text; parsing it again makes the telemetry a nested object
            // instead of one quoted string.
            json telemetry = json::object();
            for (const auto& [window, t] : w.latestVideoTelemetryByWindow)
                telemetry[std::to_string(window)] = json::parse(toJson(t));
            entry.update({{"statusMessage", w.statusMessage},
                          {"linkBadge", w.linkBadge},
                          {"remoteHostName", w.remoteHostName},
                          {"isWanMode", w.isWanMode},
                          {"remoteApps", w.remoteAppIDs},
                          {"knownWindows", std::move(known)},
                          {"windowToDockKey", std::move(docked)},
                          {"openedBundleIDs", w.openedBundleIDs},
                          {"locallyClosedWindows", w.locallyClosedWindows},
                          {"latestVideoTelemetryByWindow", std::move(telemetry)}});
        }
        sessions.push_back(std::move(entry));
    }
    json pendingFiles = json::object();
    for (const auto& [window, files] : state_.pendingDroppedFiles()) pendingFiles[std::to_string(window)] = files;
    json derived = {{"connectedHostCount", state_.connectedHostCount()},
                    {"onlineDeviceCount", state_.onlineDeviceCount()},
                    {"totalOpenRemoteWindows", state_.totalOpenRemoteWindows()},
                    {"hasAllHostPermissions", state_.hasAllHostPermissions()},
                    {"missingHostPermissionSummary", state_.missingHostPermissionSummary()},
                    {"effectiveUseVirtualDisplay", state_.effectiveUseVirtualDisplay()},
                    {"pendingDroppedFiles", pendingFiles}};
    json devices = json::array();
    for (const ManagedRemoteDevice& d : state_.deviceBook().devices())
        devices.push_back({{"id", d.id},
                           {"alias", d.alias},
                           {"target", d.target},
                           {"port", d.port},
                           {"savedPassword", secrets ? d.savedPassword : std::string()},
                           {"groupTag", d.groupTag},
                           {"isFavorite", d.isFavorite},
                           {"remoteDeviceID", d.remoteDeviceID},
                           {"deviceCode", d.deviceCode},
                           {"notes", d.notes},
                           {"lastConnectedMs", d.lastConnectedMs}});
    json presence = json::object();
    for (const auto& [id, online] : state_.deviceBook().presenceByID()) presence[id] = deviceOnlineStateRaw(online);
    json proxies = json::array();
    // This list depends on setDockProxies(), whereas "proxyIPC" below comes from the store's own
    // proxy manager and is filled in either way.
    if (proxies_) {
        for (const DockProxyManager::ProxySlot& slot : proxies_->runningProxies())
            proxies.push_back({{"appKey", slot.appKey},
                               {"generation", slot.generation},
                               {"pid", slot.pid},
                               {"identity", slot.identity},
                               {"title", slot.title}});
    }
    // Both keep these empty values when no sharing manager has been set, so the two keys are in
    // the answer in any case.
    json engines = json::array();
    json sharing = json::object();
    if (sharing_) {
        // The application of a window engine: the owner of that window as the last pass saw it.
        std::map<std::uint32_t, std::string> appOf;
        // Windows without an owner get no entry here, and an engine for such a window is later
        // listed with an empty "app".
        for (const auto& w : sharing_->lastAppWindows())
            if (w.owner) appOf[w.windowID()] = w.owner->bundleIdentifier;
        json engineIDs = json::array();
        for (const auto& [id, engine] : sharing_->engines()) {
            // The id is noted before the state is asked for. An engine that can't give its state
            // is thus still named in "sharing", but has no entry in the top-level "engines" list,
            // and the two can differ in length.
            engineIDs.push_back(id);
            CaptureEngineState e;
            if (!engine->copyState(e)) continue;
            // The lookup can miss, for instance when the last pass did not see the window. The
            // full-desktop engine is given an empty "app" even if its id should turn up in the
            // map, because it belongs to no single application.
            const auto app = appOf.find(id);
            engines.push_back({{"window", id},
                               {"app", app == appOf.end() || id == kFullDesktopWindowID ? "" : app->second},
                               {"streaming", e.streaming},
                               {"codec", e.activeEncoderUsingHEVC ? "hevc" : "h264"},
                               {"encodedWidth", e.activeEncoderWidth},
                               {"encodedHeight", e.activeEncoderHeight},
                               {"bitRate", e.activeEncoderBitRate},
                               {"fps", e.activeEncoderFPS},
                               {"congestion", e.congestionLevel},
                               {"frames", e.encodedFrameCount},
                               {"keyframes", e.keyframeCount}});
        }
        json primary = json::object();
        for (const auto& [bundle, id] : sharing_->primaryWindowByBundle()) primary[bundle] = id;
        json suppressed = json::array(), minimized = json::array();
        for (const auto& [id, record] : sharing_->suppressedWindows()) suppressed.push_back(id);
        for (const auto& [id, record] : sharing_->minimizedWindows()) minimized.push_back(id);
        // The encoder returns optional text: it is parsed so that it nests as JSON, and a missing
        // result becomes an empty array.
        const auto topology = encodeWindowTopology(sharing_->lastTopology());
        sharing = {{"sharedBundleIDs", sharing_->sharedBundleIDs()},
                   {"primary", std::move(primary)},
                   {"suppressed", std::move(suppressed)},
                   {"minimized", std::move(minimized)},
                   {"engines", std::move(engineIDs)},
                   {"lastTopology", topology ? json::parse(*topology) : json::array()},
                   {"interactionSeq", sharing_->interactionSeq()}};
    }
    // The link check's verdict of every stored report, as the page builds it from its context.
    json diagEvaluations = json::object();
    // Copied once, outside the loop, because each report below searches the whole list.
    const auto devicesNow = state_.deviceBook().devices();
    for (const auto& [id, report] : state_.diagReportsByDeviceID()) {
        // Reports are keyed by device id and need not match a saved device. One without a match is
        // evaluated with a device that has nothing but its id set; a match replaces that device
        // whole.
        ManagedRemoteDevice device;
        device.id = id;
        for (const ManagedRemoteDevice& saved : devicesNow)
            if (saved.id == id) device = saved;
        // The verdict is worked out anew for the moment of the dump, with the current time passed
        // in, and is not read from a stored result.
        const auto context = DiagEvaluationContext::make(state_, device, WallClock::system().now());
        // A report that yields no context is left out, so its id is missing from "diagEvaluations"
        // instead of having an empty entry.
        if (!context) continue;
        diagEvaluations[id] = {
            {"overallLevel", std::string(diagHealthLevelRaw(context->evaluated.overallLevel))},
            {"heroTitle", context->evaluated.heroTitle},
            {"copyableReport", LinkDiagnosisEvaluator::buildCopyableReport(device, context->report, context->liveSnap,
                                                                           context->evaluated)}};
    }
    // The order written here is not the order in the answer: the default JSON object sorts by key,
    // so "calls" comes out first. Readers should look values up by name. The locals are moved from
    // and must not be used after this.
    json answer = {{"ok", true},
                   {"fields", json::parse(state_.dumpFieldsJson(secrets))},
                   {"engines", std::move(engines)},
                   {"sharing", std::move(sharing)},
                   {"deviceBook", {{"devices", std::move(devices)}, {"presence", std::move(presence)}}},
                   {"diagEvaluations", std::move(diagEvaluations)},
                   {"derived", std::move(derived)},
                   {"sessions", std::move(sessions)},
                   {"proxyIPC", proxyIPCDump(state_.dockProxyManager().ipcServer().snapshot())},
                   {"proxies", std::move(proxies)},
                   {"calls", std::move(calls)},
                   {"offMainCalls", std::move(offMain)},
                   {"log", std::move(log)}};
    // Window titles, log lines and file names may hold bytes that are not valid UTF-8. The default
    // handling would throw on them and lose the whole dump; with `replace` each bad sequence
    // becomes the Unicode replacement character. The indent of -1 keeps the answer on one line.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Looks the name up in two tables of member pointers, so an action that takes no argument or a
// single flag needs just one new row. An engaged but empty text means the member has been called,
// which is different from nullopt.
std::optional<std::string> TestControl::callHostAction(const std::string& action, const json& args) {
    // A missing flag and one that is not a boolean both give nullopt, so the caller can refuse
    // them instead of quietly taking them as false.
    const auto flag = [&args](const char* label) -> std::optional<bool> {
        const auto it = args.find(label);
        if (it == args.end() || !it->is_boolean()) return std::nullopt;
        return it->get<bool>();
    };
    // The actions that take one flag, by the flag's label.
    const std::pair<const char*, std::pair<const char*, void (AppState::*)(bool)>> flagged[] = {
        {"confirmAntiFraudWarning", {"dontShowAgain", &AppState::confirmAntiFraudWarning}},
        {"regenerateHostPIN", {"strong", &AppState::regenerateHostPIN}},
        {"pollPermissionsInGuideSheet", {"checkScreenCaptureKit", &AppState::pollPermissionsInGuideSheet}},
        {"openPermissionGuide", {"startHostWhenReady", &AppState::openPermissionGuide}},
        {"pushHostAppListToClient", {"includeInstalled", &AppState::pushHostAppListToClient}},
    };
    // The label in the row serves both to find the argument and to word the error:
    // regenerateHostPIN without its flag answers "regenerateHostPIN needs strong (true or false)",
    // and the member is not called.
    for (const auto& [name, labelled] : flagged) {
        if (action != name) continue;
        const auto value = flag(labelled.first);
        if (!value) return action + " needs " + labelled.first + " (true or false)";
        (state_.*labelled.second)(*value);
        return std::string();
    }
    const std::pair<const char*, void (AppState::*)()> plain[] = {
        {"toggleHostService", &AppState::toggleHostService},
        {"cancelAntiFraudWarning", &AppState::cancelAntiFraudWarning},
        {"continueStartHostAfterWarning", &AppState::continueStartHostAfterWarning},
        {"stopHostService", &AppState::stopHostService},
        {"stopAllHostStreams", &AppState::stopAllHostStreams},
        {"recheckPermissionsAndStartIfReady", &AppState::recheckPermissionsAndStartIfReady},
        {"openNextMissingPermissionSettings", &AppState::openNextMissingPermissionSettings},
        {"openScreenRecordingSettings", &AppState::openScreenRecordingSettings},
        {"openAccessibilitySettings", &AppState::openAccessibilitySettings},
        {"relaunchApplication", &AppState::relaunchApplication},
    };
    for (const auto& [name, member] : plain) {
        if (action != name) continue;
        (state_.*member)();
        return std::string();
    }
    if (action == "startHost") {
        state_.startHost();
        return std::string();
    }
    // Tells handleNow() that the name is not known here, which makes it go on to the client
    // actions.
    return std::nullopt;
}

// Expects an object whose "op" is a string, which handle() has checked. It works synchronously and
// returns the finished answer line.
std::string TestControl::handleNow(const json& message) {
    const std::string op = message["op"].get<std::string>();
    if (op == "dump") return dump(message.value("secrets", false));
    if (op == "set") {
        if (!message.contains("field") || !message["field"].is_string() || !message.contains("value"))
            return failure("set needs \"field\" and \"value\"");
        std::string error;
        // setFieldFromJson() takes JSON text, so the value is turned back into text: true becomes
        // true, while a string keeps its quotes. Only the presence of "value" is checked above, so
        // an explicit null is passed on as null.
        if (!state_.setFieldFromJson(message["field"].get<std::string>(), message["value"].dump(), &error))
            return failure(error);
        return json{{"ok", true}}.dump();
    }
    if (op == "call") {
        if (!message.contains("action") || !message["action"].is_string()) return failure("call needs \"action\"");
        const std::string action = message["action"].get<std::string>();
        // A call without "args" gets an empty object, so the checks below answer with the name of
        // the argument they need.
        const json args = message.value("args", json::object());
        if (action == "setLaunchAtLogin") {
            if (!args.contains("enabled") || !args["enabled"].is_boolean()) return failure("setLaunchAtLogin needs enabled");
            state_.setLaunchAtLogin(args["enabled"].get<bool>());
        } else if (action == "handleMainPanelAppear") {
            state_.handleMainPanelAppear();
        } else if (action == "refreshLocalizedState") {
            state_.refreshLocalizedState();
        } else if (action == "saveWanSettings") {
            state_.saveWanSettings();
        } else if (action == "refreshIdentitySnapshot") {
            state_.refreshIdentitySnapshot(args.value("syncWanFields", false));
        } else if (action == "revokeTrustedPeer") {
            if (!args.contains("device_id") || !args["device_id"].is_string()) return failure("revokeTrustedPeer needs device_id");
            const std::string id = args["device_id"].get<std::string>();
            const auto& peers = state_.trustedPeers();
            // The client knows a peer by its id, but revokeTrustedPeer() takes the model, so the
            // model is looked up in the store's list first.
            const auto peer = std::find_if(peers.begin(), peers.end(), [&](const TrustedPeerModel& p) { return p.device_id == id; });
            if (peer == peers.end()) return failure("no trusted peer " + id);
            state_.revokeTrustedPeer(*peer);
        } else if (action == "syncHostDiagState") {
            state_.syncHostDiagState();
        } else if (action == "copyMyDeviceCode") {
            state_.copyMyDeviceCode();
        } else if (action == "copyInvitationBundle") {
            state_.copyInvitationBundle();
        } else if (action == "copyMyHostTicket") {
            state_.copyMyHostTicket();
        } else if (action == "probeAllSavedDevicesNow") {
            state_.probeAllSavedDevicesNow();
        } else if (action == "refreshPermission") {
            state_.refreshPermission();
        } else if (action == "returnWindowsToMainDisplay") {
            state_.returnWindowsToMainDisplay();
        } else if (action == "handleDockOrNotificationFocus") {
            if (!args.contains("compositeKey") || !args["compositeKey"].is_string())
                return failure("handleDockOrNotificationFocus needs compositeKey");
            state_.handleDockOrNotificationFocus(args["compositeKey"].get<std::string>(),
                                                 args.value("fallbackAppName", std::string()),
                                                 args.value("fromNotification", false));
        } else if (action == "handleDockClose") {
            if (!args.contains("compositeKey") || !args["compositeKey"].is_string())
                return failure("handleDockClose needs compositeKey");
            state_.handleDockClose(args["compositeKey"].get<std::string>());
        } else if (action == "enqueueClipboardFile") {
            if (!args.contains("path") || !args["path"].is_string()) return failure("enqueueClipboardFile needs path");
            state_.enqueueClipboardFile(args["path"].get<std::string>());
        } else if (action == "enqueueDroppedFileForPaste") {
            // The id is read as 64 bits and compared before it is narrowed. Without that,
            // 4294967296 would become window 0 in the cast. The unsigned test also turns away -1
            // and 5.0.
            if (!args.contains("path") || !args["path"].is_string() || !args.contains("windowID") ||
                !args["windowID"].is_number_unsigned() || args["windowID"].get<std::uint64_t>() > 0xFFFFFFFFu)
                return failure("enqueueDroppedFileForPaste needs windowID and path");
            state_.enqueueDroppedFileForPaste(static_cast<std::uint32_t>(args["windowID"].get<std::uint64_t>()),
                                              args["path"].get<std::string>());
        } else if (action == "holdHostEngine") {
            // The hold arrives together with the sharing manager in setSharing(), so a null
            // pointer here means that setSharing() has not been called.
            if (!frameHold_) return failure("no window sharing");
            if (!args.contains("windowID") || !args["windowID"].is_number_unsigned() ||
                args["windowID"].get<std::uint64_t>() > 0xFFFFFFFFu || !args.contains("held") ||
                !args["held"].is_boolean())
                return failure("holdHostEngine needs windowID and held");
            frameHold_->hold(static_cast<std::uint32_t>(args["windowID"].get<std::uint64_t>()),
                             args["held"].get<bool>());
        } else if (const auto answer = callHostAction(action, args)) {
            // The action has already run by now, inside the condition of the else-if. An empty
            // text falls through to the shared "ok" answer, and any other text is the reason it
            // was refused.
            if (!answer->empty()) return failure(*answer);
        } else if (const auto outcome = runClientAction(state_, action, args)) {
            if (!outcome->empty()) return failure(*outcome);
        } else {
            return failure("unknown action " + action);
        }
        // "ok" says that the action was known, its checks passed and the call returned. Whatever
        // the call sets going for later has to be looked for in a following dump.
        return json{{"ok", true}}.dump();
    }
    if (op == "quit") {
        // After the answer is on its way.
        QMetaObject::invokeMethod(this, quit_, Qt::QueuedConnection);
        return json{{"ok", true}}.dump();
    }
    // "control" does not get this far, since handle() answers it before calling handleNow().
    return failure("unknown op " + op);
}

}  // namespace quorvi::app

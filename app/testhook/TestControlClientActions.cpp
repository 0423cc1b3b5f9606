/*
 * Runs the client-side actions of a test request, such as saving devices, connecting, steering
 * sessions and link diagnostics. runClientAction() sends the session actions to
 * runSessionAction(), matches most others by name, and leaves those on a saved device to the end,
 * where savedDevice() finds their target. The result has three forms: nullopt for an unknown name,
 * an empty text when the action was carried out, and otherwise the reason for refusing it.
 * Arguments are read through text() and flag(), which treat a value of the wrong type as missing.
 */
#include "app/testhook/TestControlClientActions.hpp"

#include "app/client/session/RemotePeerSession.hpp"

#include <nlohmann/json.hpp>

namespace quorvi::app {
namespace {

using nlohmann::json;

// An empty string counts as given: only a missing label or a value that is not a string yields
// nullopt. Callers choose between an error and a default with value_or().
std::optional<std::string> text(const json& args, const char* label) {
    const auto it = args.find(label);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Missing, not a boolean and false all come out as false, so this suits only flags whose default
// is off.
bool flag(const json& args, const char* label) {
    const auto it = args.find(label);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A missing id and an id that matches no saved device both give nullopt, and the caller answers
// both with the same message.
std::optional<ManagedRemoteDevice> savedDevice(AppState& state, const json& args) {
    const auto id = text(args, "id");
    if (!id) return std::nullopt;
    for (ManagedRemoteDevice& device : state.deviceBook().devices())
        if (device.id == *id) return std::move(device);
    return std::nullopt;
}

// The actions on one live session named by "session".
std::optional<std::string> runSessionAction(AppState& state, const std::string& action, const json& args) {
    // The session is settled before any argument of the action is looked at, so its error comes
    // first when both are wrong.
    const auto id = text(args, "session");
    if (!id) return action + " needs session";
    const auto found = state.sessions().find(*id);
    if (found == state.sessions().end()) return "no session " + *id;
    RemotePeerSessionApi& session = *found->second;
    const bool fromNotification = flag(args, "fromNotification");
    if (action == "openAppByBundleID") {
        const auto bundle = text(args, "bundleID");
        if (!bundle) return "openAppByBundleID needs bundleID";
        session.openAppByBundleID(*bundle, text(args, "fallbackName").value_or(""), fromNotification);
    } else if (action == "openFullDesktop") {
        // openFullDesktop() is called on the concrete class, so a session of another kind is
        // refused here, while the other actions go through the interface.
        auto* real = dynamic_cast<RemotePeerSession*>(&session);
        if (real == nullptr) return "openFullDesktop needs a real session";
        real->openFullDesktop();
    } else if (action == "focusWindows") {
        const auto subKey = text(args, "subKey");
        if (!subKey) return "focusWindows needs subKey";
        session.focusWindows(*subKey, text(args, "fallbackAppName").value_or(""), fromNotification);
    } else if (action == "closeWindows") {
        const auto subKey = text(args, "subKey");
        if (!subKey) return "closeWindows needs subKey";
        session.closeWindows(*subKey);
    } else {
        // This last branch takes any name not matched above. That holds because runClientAction()
        // lets just five names through; a sixth added there without a branch here would be treated
        // as applyStreamQuality. The range is checked before the cast, as a cast to the enum would
        // accept 5 without complaint.
        const auto mode = args.find("mode");
        if (mode == args.end() || !mode->is_number_unsigned() || mode->get<std::uint64_t>() > 4)
            return "applyStreamQuality needs mode 0 to 4";
        // HEVC is preferred unless the request says false outright, so flag() with its default of
        // off would not do here.
        const auto hevc = args.find("preferHEVC");
        session.applyStreamQuality(static_cast<StreamQualityMode>(mode->get<std::uint64_t>()),
                                   hevc == args.end() || !hevc->is_boolean() || hevc->get<bool>());
    }
    return std::string{};
}

}  // namespace

std::optional<std::string> runClientAction(AppState& state, const std::string& action, const json& args) {
    const bool autoOpen = flag(args, "autoOpenDesktop");
    if (action == "openAppByBundleID" || action == "openFullDesktop" || action == "focusWindows" ||
        action == "closeWindows" || action == "applyStreamQuality")
        return runSessionAction(state, action, args);
    if (action == "addOrUpdateDevice") {
        const auto target = text(args, "target");
        if (!target) return "addOrUpdateDevice needs target";
        // Without "port" the default connect port stays in the update. A port that is given must
        // be a whole number up to 65535: 70000 is refused, where the bare cast would wrap it to
        // 4464. The refusal comes before the device book is touched.
        const auto port = args.find("port");
        ManagedDeviceUpdate update{
            .id = text(args, "id"),
            .alias = text(args, "alias").value_or(""),
            .target = *target,
            .port = AppState::kDefaultConnectPort,
            .savedPassword = text(args, "savedPassword").value_or(""),
            .groupTag = text(args, "groupTag").value_or(AppState::kDefaultGroupTag),
            .isFavorite = flag(args, "isFavorite"),
            .notes = text(args, "notes").value_or(""),
        };
        if (port != args.end()) {
            if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return "bad port";
            update.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
        }
        state.deviceBook().addOrUpdateDevice(update);
        return std::string{};
    }
    if (action == "connectFromQuickInput") {
        state.connectFromQuickInput(autoOpen);
        return std::string{};
    }
    if (action == "disconnectAllClientSessions") {
        state.disconnectAllClientSessions();
        return std::string{};
    }
    if (action == "disconnectSession") {
        const auto id = text(args, "id");
        if (!id) return "disconnectSession needs id";
        state.disconnectSession(*id);
        return std::string{};
    }
    if (action == "connectDiscoveredPeer") {
        // Without a device_id no peer can match, so the request ends in the same error as an
        // unknown id.
        const auto id = text(args, "device_id");
        for (const DiscoveredPeer& peer : state.discoveredPeers())
            if (id && peer.device_id == *id) {
                // The copy is independent of the list being walked, so a change to that list while
                // connecting can't alter the argument. Returning straight afterwards also ends the
                // walk.
                const DiscoveredPeer chosen = peer;
                state.connectDiscoveredPeer(chosen, autoOpen);
                return std::string{};
            }
        return "no discovered peer with that device_id";
    }
    if (action == "cancelLinkDiagnostics") {
        state.cancelLinkDiagnostics();
        return std::string{};
    }
    if (action == "startLinkDiagnostics") {
        // The optional is passed on as it is, which keeps "no password given" apart from an empty
        // one.
        state.startLinkDiagnostics(text(args, "explicitPassword"));
        return std::string{};
    }
    if (action == "applyDiagQualityOptimization") {
        const auto mode = args.find("mode");
        // Here the number may be signed, and streamQualityModeFromRaw() decides whether it names a
        // mode; its nullopt and a missing or non-integer "mode" lead to the same error.
        const auto quality =
            mode != args.end() && mode->is_number_integer() ? streamQualityModeFromRaw(mode->get<std::int64_t>()) : std::nullopt;
        if (!quality) return "applyDiagQualityOptimization needs mode 0 to 4";
        // A missing preferHEVC means false here, the opposite of applyStreamQuality above.
        state.applyDiagQualityOptimization(*quality, flag(args, "preferHEVC"));
        return std::string{};
    }
    if (action == "copyDiagnosticLogs") {
        state.copyDiagnosticLogs();
        return std::string{};
    }
    if (action == "clearDiagnosticLogs") {
        state.clearDiagnosticLogs();
        return std::string{};
    }
    if (action == "revealLogFileInFinder") {
        state.revealLogFileInFinder();
        return std::string{};
    }
    // The rest act on a saved device named by "id".
    if (action != "connectDevice" && action != "deleteManagedDevice" && action != "ensureSession" &&
        action != "selectDeviceForDiagnostics")
        return std::nullopt;
    // The name check above comes first, so an unknown action is reported as unknown and not as
    // lacking a device. It also lets the final else below stand for selectDeviceForDiagnostics
    // alone.
    const auto device = savedDevice(state, args);
    if (!device) return action + " needs the id of a saved device";
    if (action == "connectDevice")
        state.connectDevice(*device, autoOpen);
    else if (action == "deleteManagedDevice")
        state.deleteManagedDevice(*device);
    else if (action == "ensureSession")
        state.ensureSession(*device);
    else
        state.selectDeviceForDiagnostics(*device, flag(args, "autoStart"));
    return std::string{};
}

}  // namespace quorvi::app

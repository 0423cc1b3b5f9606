/*
 * Lets a test inspect and disturb a running proxy over a socket, one JSON request and one JSON
 * answer at a time. A "dump" request reads the runner's windows, transfers and arguments. A "call"
 * request only notes a window's number in one of two sets; the fault takes effect later, when the
 * runner passes a surface for that window through the wrapper installed by the constructor. A
 * fault therefore has to be requested before that surface is wrapped.
 */
#include "app/testhook/ProxyTestControl.hpp"

#include "app/presentation/ProxyWindowController.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/testhook/FaultySurface.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>

namespace quorvi::app {
namespace {

using nlohmann::json;

// Errors carry the same "ok" field as successes, so a test can check that field first in any
// answer.
std::string failure(const std::string& error) { return json{{"ok", false}, {"error", error}}.dump(); }

}  // namespace

// Gives nothing when the variable is unset or empty, or when the socket cannot listen.
std::shared_ptr<ProxyTestControl> ProxyTestControl::fromEnvironment(DockProxyRunner& runner) {
    const char* value = std::getenv(TestControlSocket::kVariable);
    if (!value || !*value) return nullptr;
    auto control = std::make_shared<ProxyTestControl>(runner);
    // The process number keeps proxies that inherit the same variable apart: with the value
    // /tmp/t, process 412 listens on /tmp/t.proxy-412.
    if (!control->listen(std::string(value) + ".proxy-" + std::to_string(::getpid()))) return nullptr;
    return control;
}

ProxyTestControl::ProxyTestControl(DockProxyRunner& runner)
    : runner_(runner),
      socket_(QuorviLogger::shared(),
              [this](const std::string& request, const std::function<void(const std::string&)>& answer) {
                  answer(handle(request));
              }) {
    runner_.setSurfaceWrapper([this](std::uint32_t windowID, std::shared_ptr<video::VideoSurface> surface)
                                  -> std::shared_ptr<video::VideoSurface> {
        // Erasing both reads and uses up the request, so it applies to one surface; a later
        // surface for the same window comes back unwrapped unless the test asks again.
        const bool failOnce = failOnce_.erase(windowID) != 0;
        // Both sets are consulted before deciding, so a window named in both gets one wrapper with
        // both faults.
        const bool neverReady = neverReady_.erase(windowID) != 0;
        if (!failOnce && !neverReady) return surface;
        return std::make_shared<FaultySurface>(std::move(surface), failOnce, neverReady);
    });
}

bool ProxyTestControl::listen(const std::string& path) { return socket_.listen(path); }

std::string ProxyTestControl::handle(const std::string& request) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so gets the ordinary error answer.
    const json message = json::parse(request, nullptr, false);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
        return failure("a request is a JSON object with an \"op\"");
    const std::string op = message["op"].get<std::string>();
    // The first call builds the JSON value, the second turns it into text.
    if (op == "dump") return dump().dump();
    if (op != "call") return failure("unknown op " + op);
    if (!message.contains("action") || !message["action"].is_string()) return failure("call needs \"action\"");
    const std::string action = message["action"].get<std::string>();
    // The action is checked before its arguments, so an unknown action is reported as such even
    // when windowID is lacking too.
    if (action != "failSurfaceOnce" && action != "keepSurfaceUnready") return failure("unknown action " + action);
    // Missing or non-object arguments become an empty object, and the check below then answers
    // with the windowID error.
    const json args = message.contains("args") && message["args"].is_object() ? message["args"] : json::object();
    // Negative, fractional and text values are refused, and the range is checked at 64 bits before
    // narrowing: 4294967295 is accepted, 4294967296 is not. Without that, 4294967296 would wrap to
    // window 0.
    if (!args.contains("windowID") || !args["windowID"].is_number_unsigned() ||
        args["windowID"].get<std::uint64_t>() > 0xFFFFFFFFu)
        return failure(action + " needs windowID");
    const auto windowID = static_cast<std::uint32_t>(args["windowID"].get<std::uint64_t>());
    (action == "failSurfaceOnce" ? failOnce_ : neverReady_).insert(windowID);
    return json{{"ok", true}}.dump();
}

// Takes its values afresh from the runner on each request and keeps nothing between dumps.
json ProxyTestControl::dump() const {
    json windows = json::array();
    for (const auto& [windowID, window] : runner_.windows().windows()) {
        // Windows of another class lack the details read below and are left out of the list.
        const auto* controller = dynamic_cast<const ProxyWindowController*>(window.get());
        if (!controller) continue;
        const ProxyInteractiveView& view = controller->view();
        const QWidget* widget = controller->widget();
        const PointRect frame = controller->frame();
        json held = json::array();
        // Held keys are listed by the code sent over the wire, not by the key the map files them
        // under.
        for (const auto& [keyID, press] : view.activeSentKeys()) held.push_back(press.wireKeyCode);
        // The widget may be null, in which case size and xid are reported as 0 and the window
        // still appears.
        windows.push_back({{"window", windowID},
                           {"title", controller->title()},
                           {"kind", controller->isFloatingPopover() ? "popover" : "normal"},
                           {"frame", {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}}},
                           {"width", widget ? widget->width() : 0},
                           {"height", widget ? widget->height() : 0},
                           {"visible", controller->isVisible()},
                           {"key", controller->isKeyWindow()},
                           {"specKnown", controller->hasKnownTopologySpec()},
                           {"xid", widget ? static_cast<std::uint64_t>(widget->winId()) : 0},
                           {"lead", view.jitterLeadSec()},
                           {"pictures", view.surfaceWidget().shownCount()},
                           {"keyframeRequests", runner_.keyframeRequests(windowID)},
                           {"watchdogFlushes", controller->watchdogFlushes()},
                           {"telemetry", runner_.telemetryReports(windowID)},
                           {"heldKeys", std::move(held)},
                           {"bar",
                            {{"wanted", view.isHoverBarWanted()},
                             {"visible", view.isHoverBarVisible()},
                             {"detached", controller->isTitlebarDetached()}}},
                           {"hud", view.isDebugHUDVisible()}});
    }
    json rows = json::array();
    // The phase goes out as the enum's number, so reordering the enum's values changes what tests
    // read.
    for (const TransferRowData& row : runner_.dragOut().visibleRows())
        rows.push_back({{"blobID", row.blobID},
                        {"filename", row.filename},
                        {"receivedBytes", row.receivedBytes},
                        {"totalBytes", row.totalBytes},
                        {"phase", static_cast<int>(row.phase)}});
    const DockProxyArguments& arguments = runner_.arguments();
    return {{"ok", true},
            {"appKey", arguments.appKey},
            {"generation", arguments.generation},
            {"pid", ::getpid()},
            {"windows", std::move(windows)},
            {"hudRows", std::move(rows)}};
}

}  // namespace quorvi::app

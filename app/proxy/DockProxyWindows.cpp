/*
 * Keeps one window controller per remote window id and turns the application's control messages
 * and the router's sizing requests into calls on those controllers. A window is made by the first
 * syncWindow for its id, while its spec may arrive before or after that and waits in knownWindows_
 * until both are there. Shared display settings are stored as well as passed on, so that a window
 * made later starts with the same values. What the user does in a window comes back through
 * callbacks, which send messages to the application. Ids the user closed stay in locallyClosed_,
 * which keeps further sizing requests from reopening them until the application lifts the mark.
 * After terminate, syncWindow makes no more windows.
 */
#include "app/proxy/DockProxyWindows.hpp"

#include <utility>
#include <vector>

namespace quorvi::app {

namespace {

// A spec with this kind is treated as a popover placed relative to its parent; a spec of any other
// kind is a normal window.
constexpr std::int32_t kPopoverKind = 2;
// Modes run from 0 to this value; setQualityMode ignores anything above it.
constexpr std::uint32_t kHighestQualityMode = 4;

}  // namespace

// The shared slot self_ holds this object's address. Callbacks keep only a weak reference to the
// slot, so a window never keeps the bookkeeping alive.
DockProxyWindows::DockProxyWindows(Services services, std::string title)
    : services_(std::move(services)), title_(std::move(title)), self_(std::make_shared<DockProxyWindows*>(this)) {}

// The slot is emptied before the windows go, so a callback fired while a window is being destroyed
// finds null and does nothing. The windows are cleared here, while every other member still
// exists.
DockProxyWindows::~DockProxyWindows() {
    *self_ = nullptr;
    windows_.clear();
}

// Without a toParent function the message is dropped silently.
void DockProxyWindows::send(ProxyToParentControl message) {
    if (services_.toParent) services_.toParent(message);
}

ProxyWindowApi* DockProxyWindows::window(std::uint32_t windowID) const {
    const auto found = windows_.find(windowID);
    return found == windows_.end() ? nullptr : found->second.get();
}

// Null when the spec names no parent (id 0), when the parent has no controller here yet, or when
// its controller has no window. Callers then place the window without a parent.
ProxyWindowApi* DockProxyWindows::parentWindowOf(const ParentToProxyWindowSpec& spec) const {
    if (spec.parentWindowID == 0) return nullptr;
    ProxyWindowApi* parent = window(spec.parentWindowID);
    return parent && parent->hasWindow() ? parent : nullptr;
}

void DockProxyWindows::syncWindow(std::uint32_t windowID, std::uint16_t width, std::uint16_t height) {
    // A sizing request can still arrive after the user closed the window; without this test it
    // would make the window again.
    if (terminated_ || locallyClosed_.contains(windowID)) return;
    ProxyWindowApi* controller = ensureProxyWindow(windowID);
    controller->syncRemoteFrameSize(windowID, width, height);
    // Marked only after the controller has taken the size, and with the same width and height.
    services_.router->markWindowSynced(windowID, width, height);
}

// Returns the controller of the id, or makes one from its stored spec and the shared settings. It
// does not look at terminated_ or locallyClosed_; syncWindow does that before calling.
ProxyWindowApi* DockProxyWindows::ensureProxyWindow(std::uint32_t windowID) {
    if (ProxyWindowApi* existing = window(windowID)) return existing;

    const auto spec = knownWindows_.find(windowID);
    const bool hasSpec = spec != knownWindows_.end();
    ProxyWindowApi::Creation creation;
    creation.windowID = windowID;
    creation.bridge = services_.bridge;
    creation.title = title_;
    creation.origin = PointRect{.x = kDefaultOriginX, .y = kDefaultOriginY};
    // The spec refines the defaults set above: an empty title leaves the proxy's own, and the
    // position comes from the parent when it has a window, otherwise from the suggested origin.
    if (hasSpec) {
        const ParentToProxyWindowSpec& s = spec->second;
        if (!s.title.empty()) creation.title = s.title;
        if (ProxyWindowApi* parent = parentWindowOf(s)) {
            const PointRect frame = parent->frame();
            // relY counts down from the parent's top edge while the origin is a bottom-left
            // corner, so the height is taken off too. With a parent at minX 100 and maxY 900,
            // offsets 20 and 30 and height 200 give the origin (120, 670). A popover is placed
            // again by applyWindowSpec, with scaled offsets.
            creation.origin = PointRect{.x = frame.minX() + s.relX, .y = frame.maxY() - s.relY - s.height};
        } else {
            creation.origin = PointRect{.x = s.suggestedOriginX, .y = s.suggestedOriginY};
        }
        creation.isFloatingPopover = s.kind == kPopoverKind;
        creation.isOverlayPreview = s.isOverlayPreview;
    }
    creation.renderer = services_.router->renderer(windowID);
    creation.onDebugLog = [weak = std::weak_ptr(self_)](const std::string& text) {
        const auto self = weak.lock();
        if (!self || !*self) return;
        ProxyToParentControl message;
        message.kind = ProxyToParentControl::Kind::debugLog;
        message.text = text;
        (*self)->send(std::move(message));
    };

    std::unique_ptr<ProxyWindowApi> made = services_.makeWindow(std::move(creation));
    ProxyWindowApi& controller = *made;
    // Before any normal window has been shown, a window without a spec counts as described, so it
    // need not wait for one. Afterwards such a window is marked as lacking its spec until a
    // windowTopologyItem names it.
    controller.setHasKnownTopologySpec(hasSpec || !hasEverHostedNormalWindow_);
    controller.setDebugHUDVisible(showDebugHUD_);
    controller.setAudioMuted(isAudioMuted_);
    controller.setQualityMode(qualityMode_);
    controller.setRemoteHostOS(remoteHostOS_);
    controller.setHostScreenPower(hostScreenPower_);
    installCallbacks(windowID, controller);
    // Registered before its spec is applied, because applyWindowSpec searches windows_ when it
    // hands key status on. The reference stays valid: moving the unique_ptr does not move the
    // controller.
    windows_[windowID] = std::move(made);
    if (hasSpec) applyWindowSpec(spec->second, controller);
    return &controller;
}

// Callbacks that only ask for a change, such as mute or quality, leave the local state alone. The
// stored value changes when the application answers with its own control message.
void DockProxyWindows::installCallbacks(std::uint32_t windowID, ProxyWindowApi& controller) {
    const std::weak_ptr<DockProxyWindows*> weak = self_;
    // Runs `fn` on the bookkeeping while it lives.
    const auto bound = [weak](auto fn) {
        // Both tests are needed: lock fails once the slot itself is destroyed, and the inner
        // pointer is null while the destructor is still clearing the windows.
        return [weak, fn](auto&&... args) {
            const auto self = weak.lock();
            if (self && *self) fn(**self, std::forward<decltype(args)>(args)...);
        };
    };
    const auto message = [](ProxyToParentControl::Kind kind) {
        ProxyToParentControl m;
        m.kind = kind;
        return m;
    };
    ProxyWindowApi::Callbacks callbacks;
    // Written out rather than through the helper above because it must return a value. It answers
    // true while another window holds marked text, so that taking focus does not interrupt text
    // being composed there.
    callbacks.shouldSuppressFocusSteal = [weak, windowID] {
        const auto self = weak.lock();
        if (!self || !*self) return false;
        for (const auto& [id, other] : (*self)->windows_)
            if (id != windowID && other->hasMarkedText()) return true;
        return false;
    };
    callbacks.onToggleAudioMute = bound([message](DockProxyWindows& self) {
        self.send(message(ProxyToParentControl::Kind::toggleAudioMute));
    });
    callbacks.onSelectQualityMode = bound([message](DockProxyWindows& self, std::uint32_t mode) {
        auto m = message(ProxyToParentControl::Kind::setQualityMode);
        m.qualityMode = mode;
        self.send(std::move(m));
    });
    callbacks.onRequestHostScreenOff = bound([message](DockProxyWindows& self, bool off) {
        auto m = message(ProxyToParentControl::Kind::setHostScreenOff);
        m.boolValue = off;
        self.send(std::move(m));
    });
    callbacks.onBeforePasteShortcut = bound([message](DockProxyWindows& self) {
        self.send(message(ProxyToParentControl::Kind::beforePasteShortcut));
    });
    callbacks.onTelemetrySnapshot = bound([message, windowID](DockProxyWindows& self, const VideoStreamTelemetry& t) {
        auto m = message(ProxyToParentControl::Kind::videoTelemetry);
        m.windowID = windowID;
        m.telemetry = t;
        self.send(std::move(m));
    });
    // Popover positions derive from the parent's frame, so they are worked out again after a move.
    callbacks.onWindowMovedByUser = bound([](DockProxyWindows& self) { self.refreshFloatingPopoversPlacement(); });
    callbacks.onFirstNormalWindowShown =
        bound([](DockProxyWindows& self, std::uint32_t id) { self.firstNormalWindowShown(id); });
    callbacks.onWindowClosedByUser = bound([](DockProxyWindows& self, std::uint32_t id) { self.closedByUser(id); });
    controller.setCallbacks(std::move(callbacks));
}

// Applies a spec to an existing controller, and may be repeated with the same spec, as
// refreshFloatingPopoversPlacement does. For a normal window only the title and the popover
// setting are touched; handing on key status and placement are for popovers.
void DockProxyWindows::applyWindowSpec(const ParentToProxyWindowSpec& spec, ProxyWindowApi& controller) {
    if (!spec.title.empty()) controller.updateWindowTitle(spec.title);
    // Read before the popover setting is applied, since that may change whether the window is key.
    const bool wasKey = controller.hasWindow() && controller.isKeyWindow();
    const bool popover = spec.kind == kPopoverKind;
    controller.configureFloatingPopover(popover, spec.isOverlayPreview);
    if (!popover) return;

    ProxyWindowApi* parent = parentWindowOf(spec);
    // A popover that held key status passes it to its parent, or failing that to the first visible
    // normal window in ascending id order. This happens even when there is no parent to place it
    // by.
    if (wasKey) {
        if (parent && parent->canBecomeKey()) {
            parent->makeKeyAndOrderFront();
        } else {
            for (const auto& [id, other] : windows_) {
                if (other->isFloatingPopover() || !other->hasWindow() || !other->isVisible()) continue;
                other->makeKeyAndOrderFront();
                break;
            }
        }
    }
    if (!parent) return;
    const PointRect parentFrame = parent->frame();
    const PointSize remote = parent->remoteLogicalSize();
    // The spec's offsets are in the remote window's units, so each axis is scaled by a factor
    // taken from the parent's local frame and its remote logical size. The spec's own size goes
    // along unscaled as the fallback.
    controller.updatePopoverPlacement(PopoverPlacement{
        .parentFrame = parentFrame,
        .relX = spec.relX * proxy_geometry::placementScale(parentFrame.width, remote.width),
        .relY = spec.relY * proxy_geometry::placementScale(parentFrame.height, remote.height),
        .fallbackSize = PointSize{.width = spec.width, .height = spec.height},
        .parent = parent,
    });
}

void DockProxyWindows::refreshFloatingPopoversPlacement() {
    // Copies: applying a spec may hand key status around, never add or remove windows.
    std::vector<std::pair<ParentToProxyWindowSpec, ProxyWindowApi*>> popovers;
    for (const auto& [id, controller] : windows_) {
        const auto spec = knownWindows_.find(id);
        if (spec != knownWindows_.end() && spec->second.kind == kPopoverKind)
            popovers.emplace_back(spec->second, controller.get());
    }
    for (const auto& [spec, controller] : popovers) applyWindowSpec(spec, *controller);
}

// Unhides and activates the proxy, then raises the preferred window alone, or every normal window
// when the preferred one is absent, a popover or without a window.
void DockProxyWindows::focusHostedWindows(std::optional<std::uint32_t> preferredWindowID,
                                          std::optional<std::int32_t> fromPID) {
    ProxyApplicationApi& app = *services_.application;
    if (app.isHidden()) app.unhide();
    // Tries a handover from the named process first, then from the parent, and stops at the first
    // that succeeds. A pid that is zero, negative or no longer running is skipped; plain
    // activation is the last resort.
    const bool cooperative = (fromPID && *fromPID > 0 && app.isRunning(*fromPID) && app.activateFrom(*fromPID)) ||
                             (services_.parentPID > 0 && app.isRunning(services_.parentPID) && app.activateFrom(services_.parentPID));
    if (!cooperative) app.activate();

    const auto bringForward = [](ProxyWindowApi& controller) {
        if (controller.isMinimized()) controller.deminiaturize();
        controller.makeKeyAndOrderFront();
    };
    if (preferredWindowID) {
        ProxyWindowApi* preferred = window(*preferredWindowID);
        if (preferred && !preferred->isFloatingPopover() && preferred->hasWindow()) {
            bringForward(*preferred);
            return;
        }
    }
    // Runs in ascending id order, so the window with the highest id is the last one asked to
    // become key and come to the front.
    for (const auto& [id, controller] : windows_)
        if (!controller->isFloatingPopover() && controller->hasWindow()) bringForward(*controller);
}

void DockProxyWindows::firstNormalWindowShown(std::uint32_t windowID) {
    // Never reset: from here on, new windows without a spec are marked as waiting for one.
    hasEverHostedNormalWindow_ = true;
    ProxyApplicationApi& app = *services_.application;
    if (app.isHidden()) app.unhide();
    if (!(services_.parentPID > 0 && app.isRunning(services_.parentPID) && app.activateFrom(services_.parentPID)))
        app.activate();
    if (ProxyWindowApi* controller = window(windowID); controller && controller->hasWindow())
        controller->makeKeyAndOrderFront();
    ProxyToParentControl message;
    message.kind = ProxyToParentControl::Kind::firstWindowShown;
    message.windowID = windowID;
    send(std::move(message));
}

void DockProxyWindows::closedByUser(std::uint32_t windowID) {
    // Closing the windows in terminate must not be reported to the application as the user's
    // doing.
    if (terminated_) return;
    // The spec stays in knownWindows_, so once the mark is lifted the next syncWindow makes the
    // window again with its title and parent.
    locallyClosed_.insert(windowID);
    // The window is closing already: it is let go, not closed again.
    windows_.erase(windowID);
    // Suppressed: its renderer entry goes, its further video is dropped.
    services_.router->suppressWindow(windowID);
    std::vector<std::uint32_t> children;
    // Children are found through the specs, not the open windows, so a child whose video has not
    // arrived yet is suppressed too. The id test keeps out a spec that names itself as its parent.
    for (const auto& [id, spec] : knownWindows_)
        if (spec.parentWindowID == windowID && id != windowID) children.push_back(id);
    for (const std::uint32_t child : children) {
        locallyClosed_.insert(child);
        services_.router->suppressWindow(child);
        if (const auto found = windows_.find(child); found != windows_.end()) {
            // Taken out of the map before it is closed, so anything the closing sets off no longer
            // finds it among the open windows.
            std::unique_ptr<ProxyWindowApi> closing = std::move(found->second);
            windows_.erase(found);
            closing->closeProgrammatically();
        }
    }
    // One message names the window the user closed; its children are not reported separately.
    ProxyToParentControl message;
    message.kind = ProxyToParentControl::Kind::windowClosedByUser;
    message.windowID = windowID;
    send(std::move(message));
}

// The limit stops new ids only. With 1024 specs stored, a further id is ignored, while a new spec
// for a stored id still replaces the old one.
void DockProxyWindows::storeSpec(const ParentToProxyWindowSpec& spec) {
    if (!knownWindows_.contains(spec.windowID) && knownWindows_.size() >= kMaxKnownWindows) return;
    knownWindows_[spec.windowID] = spec;
}

void DockProxyWindows::setDebugHUD(bool on) {
    showDebugHUD_ = on;
    for (const auto& [id, controller] : windows_) controller->setDebugHUDVisible(on);
}

void DockProxyWindows::setAudioMuted(bool muted) {
    isAudioMuted_ = muted;
    for (const auto& [id, controller] : windows_) controller->setAudioMuted(muted);
}

void DockProxyWindows::setQualityMode(std::uint32_t mode) {
    // A value out of range, such as 5, leaves the current mode in force instead of being clamped.
    if (mode > kHighestQualityMode) return;
    qualityMode_ = mode;
    for (const auto& [id, controller] : windows_) controller->setQualityMode(mode);
}

// The flag is set first so that callbacks during the closing do nothing in closedByUser. The
// windows move to a local map, which keeps the loop valid whatever happens to windows_, and the
// router is emptied after the controllers that use its renderers are gone.
void DockProxyWindows::terminate() {
    terminated_ = true;
    auto closing = std::move(windows_);
    windows_.clear();
    for (auto& [id, controller] : closing) controller->closeProgrammatically();
    closing.clear();
    services_.router->clear();
}

// True means the kind belongs here, even when the message lacks its value and nothing was done.
// False leaves the message to the caller.
bool DockProxyWindows::handleParentControl(const ParentToProxyControl& message) {
    using K = ParentToProxyControl::Kind;
    switch (message.kind) {
        // Each value is optional and an absent one leaves its setting unchanged.
        case K::syncInitialState:
            if (message.boolValue) setDebugHUD(*message.boolValue);
            if (message.secondBoolValue) setAudioMuted(*message.secondBoolValue);
            if (message.uint32Value) setQualityMode(*message.uint32Value);
            if (message.thirdBoolValue) services_.router->setWanJitterMode(*message.thirdBoolValue);
            if (message.stringValue == "clear_suppressed") {
                locallyClosed_.clear();
                services_.router->unsuppressAll();
            }
            return true;
        case K::windowTopologyItem: {
            if (!message.windowSpec) return true;
            const ParentToProxyWindowSpec& spec = *message.windowSpec;
            // Stored before the window is looked up, so a spec that comes ahead of the video is
            // there when ensureProxyWindow needs it.
            storeSpec(spec);
            ProxyWindowApi* controller = window(spec.windowID);
            if (!controller) return true;
            controller->setHasKnownTopologySpec(true);
            applyWindowSpec(spec, *controller);
            // A window that waited for its spec is sized and shown now.
            if (controller->hasKnownTopologySpec() && !controller->hasAutoSized() && controller->currentWindowID() != 0)
                if (const auto size = controller->lastReceivedPixelSize())
                    controller->syncRemoteFrameSize(controller->currentWindowID(), size->width, size->height);
            return true;
        }
        case K::closeWindow: {
            if (!message.windowID) return true;
            const std::uint32_t id = *message.windowID;
            // Everything remembered about the id is dropped, including the user's closing, so a
            // later window with the same id starts afresh. Unlike a closing by the user, no
            // message is sent from here.
            knownWindows_.erase(id);
            locallyClosed_.erase(id);
            services_.router->removeWindow(id);
            if (const auto found = windows_.find(id); found != windows_.end()) {
                std::unique_ptr<ProxyWindowApi> closing = std::move(found->second);
                windows_.erase(found);
                closing->closeProgrammatically();
            }
            return true;
        }
        case K::focusWindows:
            // Bringing the proxy forward also lifts the user's closings. Those windows are not
            // made here; they return with the next syncWindow for their id.
            locallyClosed_.clear();
            services_.router->unsuppressAll();
            focusHostedWindows(message.windowID, message.targetPID);
            return true;
        case K::cursorUpdate:
            if (!message.cursorKind) return true;
            // No copy is kept, unlike the settings below, so a window made later has no cursor
            // from here until the next update.
            for (const auto& [id, controller] : windows_) controller->applyRemoteCursor(*message.cursorKind);
            return true;
        case K::setDebugHUD:
            if (message.boolValue) setDebugHUD(*message.boolValue);
            return true;
        case K::setAudioMuted:
            if (message.boolValue) setAudioMuted(*message.boolValue);
            return true;
        case K::setQualityMode:
            if (message.uint32Value) setQualityMode(*message.uint32Value);
            return true;
        case K::setWanJitterMode:
            if (message.boolValue) services_.router->setWanJitterMode(*message.boolValue);
            return true;
        case K::setRemoteHostOS:
            if (!message.stringValue) return true;
            remoteHostOS_ = *message.stringValue;
            for (const auto& [id, controller] : windows_) controller->setRemoteHostOS(remoteHostOS_);
            return true;
        case K::setHostScreenPower:
            if (!message.hostScreenPower) return true;
            hostScreenPower_ = *message.hostScreenPower;
            for (const auto& [id, controller] : windows_) controller->setHostScreenPower(hostScreenPower_);
            return true;
        case K::yieldActivation:
            // Activation is given away only to a process that is running now.
            if (message.targetPID && *message.targetPID > 0 && services_.application->isRunning(*message.targetPID))
                services_.application->yieldActivationTo(*message.targetPID);
            return true;
        case K::terminate:
            terminate();
            return true;
        default:
            return false;
    }
}

void DockProxyWindows::refreshLocalizedStrings() {
    for (const auto& [id, window] : windows_) window->refreshLocalizedStrings();
}

bool DockProxyWindows::offerDragOutItems(const std::vector<DragOutItemDescriptor>& items) {
    // By id, looked up again each time: a view taking the items may run a drag's own event loop,
    // in which windows come and go.
    std::vector<std::uint32_t> ids;
    for (const auto& [id, window] : windows_) ids.push_back(id);
    for (const std::uint32_t id : ids) {
        // An earlier window's delivery may have let a terminate through, so this is tested before
        // each offer.
        if (terminated_) return false;
        const auto it = windows_.find(id);
        // The first window that takes the items ends the round. Windows that appeared since the
        // ids were collected are not asked, and those that have gone are skipped.
        if (it != windows_.end() && it->second->deliverDragOutItems(items)) return true;
    }
    return false;
}

}  // namespace quorvi::app

/*
 * Moves setters and events from any caller onto one serial queue, where nearly all state lives, so
 * those members need no lock. An event is counted, queued and then checked by process(): the
 * platform must exist, accessibility must be granted, and the window must be authorized and
 * resolved. After that it goes on to the key or text methods, which rely on the target fields
 * process() has just stored. The destructor ends on the same queue, after the work queued before
 * it.
 */
#include "app/sidechannels/input/InputInjector.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app::input {

InputInjector::InputInjector(InputPlatformFactory makePlatform, Sleeper& sleeper) : sleeper_(sleeper) {
    // Queued from the constructor body, when all members exist. If the factory returns null,
    // lookup_ stays empty as well and process() drops each event at its first test.
    queue_.async([this, makePlatform = std::move(makePlatform)] {
        platform_ = makePlatform(timers_, sleeper_);
        if (platform_) lookup_ = std::make_unique<sharing::AXWindowLookup>(platform_->windows(), platform_->control());
    });
}

InputInjector::~InputInjector() {
    queue_.sync([this] {
        // Modifiers go up while the platform can still post keys. The lookup was built on the
        // platform's windows and control, so it is destroyed before the platform.
        releaseAllModifiers();
        lookup_.reset();
        platform_.reset();
    });
}

void InputInjector::drain() {
    queue_.sync([] {});
}

void InputInjector::setVirtualDisplayID(std::uint32_t displayID) {
    queue_.async([this, displayID] { virtualDisplayID_ = displayID; });
}

void InputInjector::setContentInset(std::uint32_t windowID, double insetX, double insetY) {
    queue_.async([this, windowID, insetX, insetY] { windowContentInsets_[windowID] = platform::Point{insetX, insetY}; });
}

void InputInjector::setMobileViewportTarget(bool onlyMobileWindow, std::uint32_t targetWindowID) {
    queue_.async([this, onlyMobileWindow, targetWindowID] {
        mobileOnlyVirtualDisplay_ = onlyMobileWindow;
        mobileTargetWindowID_ = targetWindowID;
    });
}

void InputInjector::setAuthorizedWindows(std::vector<std::uint32_t> windowIDs) {
    // The new list replaces the old one whole. Events queued before this call are still judged by
    // the earlier set.
    queue_.async([this, ids = std::move(windowIDs)] { authorized_ = std::set<std::uint32_t>(ids.begin(), ids.end()); });
}

void InputInjector::setOnBeforeCloseWindow(std::function<void(std::uint32_t)> handler) {
    // Handlers are stored on the queue and called there, so one is not replaced while it runs. In
    // turn, a slow handler holds up the input behind it.
    queue_.async([this, h = std::move(handler)]() mutable { onBeforeCloseWindow_ = std::move(h); });
}
void InputInjector::setOnDebugLog(std::function<void(const std::string&)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onDebugLog_ = std::move(h); });
}
void InputInjector::setOnCursorKindChanged(std::function<void(const std::string&)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onCursorKindChanged_ = std::move(h); });
}
void InputInjector::setOnWindowResized(std::function<void(std::uint32_t)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onWindowResized_ = std::move(h); });
}
void InputInjector::setOnNormalWindowInteracted(std::function<void(std::uint32_t)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onNormalWindowInteracted_ = std::move(h); });
}
void InputInjector::setOnWindowLeftClickReleased(std::function<void(std::uint32_t, double, double, double, double)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onWindowLeftClickReleased_ = std::move(h); });
}
void InputInjector::setOnDragOutFilesDetected(std::function<void(const std::vector<std::string>&)> handler) {
    queue_.async([this, h = std::move(handler)]() mutable { onDragOutFilesDetected_ = std::move(h); });
}

void InputInjector::handleControlEvent(const ControlEventMessage& event) {
    // fetch_add returns the count before the addition: with 1024 events waiting it returns 1024,
    // and the new event is dropped and its count taken back. Adding first keeps the limit exact
    // when several threads call at once.
    if (pendingEvents_.fetch_add(1) >= kMaxPendingEvents) {
        pendingEvents_.fetch_sub(1);
        return;
    }
    queue_.async([this, event] {
        // Counted down before the work starts, so the limit covers waiting events and not the one
        // being processed.
        pendingEvents_.fetch_sub(1);
        process(event);
    });
}

void InputInjector::debugLog(const std::string& line) {
    if (onDebugLog_) onDebugLog_(line);
}

namespace {
std::uint32_t convertModifiers(std::optional<std::uint32_t> bits) {
    const std::uint32_t b = bits.value_or(0);
    std::uint32_t flags = 0;
    if (b & 1) flags |= kFlagShift;
    if (b & 2) flags |= kFlagControl;
    if (b & 4) flags |= kFlagOption;
    if (b & 8) flags |= kFlagCommand;
    return flags;
}
}  // namespace

void InputInjector::process(const ControlEventMessage& event) {
    if (!platform_) return;
    if (!platform_->accessibilityTrusted()) {
        debugLog(std::string(L10n::t("log.input_no_ax")));
        return;
    }
    const std::uint32_t windowID = event.window_id.value_or(targetWindowID_);
    // Only what the client was shown: a window of the forwarded topology, the desktop while it is
    // shared. A window id of 0 means the last target; 0 with none finds no window below.
    const std::uint32_t addressed = windowID != 0 ? windowID : targetWindowID_;
    if (addressed != 0 && !authorized_.contains(addressed)) {
        debugLog(L10n::f("log.input_window_not_shared", addressed));
        return;
    }
    const std::uint32_t flags = convertModifiers(event.modifiers);
    // The desktop id has to pass the authorization test above like a window does. This branch
    // returns before the target fields are stored, so desktop input leaves the last window target
    // as it was.
    if (windowID == kFullDesktopWindowID) {
        processFullDesktop(event, flags);
        return;
    }
    const auto target = resolveWindowTarget(windowID);
    if (!target) {
        debugLog(L10n::f("log.input_window_missing", windowID));
        return;
    }
    // Stored only once the window is resolved, and before the handlers below: the focus and text
    // methods read these fields instead of taking them as arguments, and resolveWindowTarget falls
    // back on them when the window leaves the list.
    targetWindowID_ = windowID;
    targetPID_ = target->pid;
    fallbackFrame_ = target->bounds;

    const bool interaction = (event.type == "mouse" && event.event_type && *event.event_type >= 1 && *event.event_type <= 3) ||
                             event.type == "scroll" || event.type == "key" || event.type == "text_commit";
    if (interaction && onNormalWindowInteracted_) {
        // Layer 0 is normal at any size. A window at layer 3 is normal at 140 by 120 but not at
        // 139 by 120, and above layer 25 none is; those report 0 in place of their id.
        const bool normal = target->layer == 0 ||
                            (target->layer <= 25 && target->bounds.width >= 140 && target->bounds.height >= 120);
        onNormalWindowInteracted_(normal ? windowID : 0);
    }
    if (event.type == "key") keyForWindow(event, windowID, *target, flags);
    else if (event.type == "text_commit" && event.text) textForWindow(*event.text, windowID, *target);
}

void InputInjector::processFullDesktop(const ControlEventMessage& event, std::uint32_t flags) {
    if (event.type == "key") {
        keyForFullDesktop(event, flags);
    } else if (event.type == "text_commit" && event.text && !event.text->empty()) {
        // A modifier still down would turn the typed characters into shortcuts. The absent layer
        // in the next call means that no focus is moved.
        releaseAllModifiers();
        injectUnicodeText(*event.text, std::nullopt);
    }
}

// Gives the window's current process, bounds and layer if the snapshot still has it, else the
// remembered frame of the last target, treated as layer 0.
std::optional<InputInjector::Target> InputInjector::resolveWindowTarget(std::uint32_t windowID) {
    const std::uint32_t w = windowID != 0 ? windowID : targetWindowID_;
    if (w != 0) {
        const auto found = platform_->windows().snapshot(platform::SnapshotOptions{.onlyWindow = w});
        if (!found.empty() && found.front().id == w) {
            const auto& info = found.front();
            const std::int32_t pid = info.pid.value_or(targetPID_);
            if (pid == 0) return std::nullopt;
            return Target{pid, info.bounds, info.layer};
        }
    }
    // A window gone from the list keeps its last frame, as long as it is the one last addressed:
    // another window's input never falls back to the last target's process.
    if (targetPID_ != 0 && w == targetWindowID_) return Target{targetPID_, fallbackFrame_, 0};
    return std::nullopt;
}

}  // namespace quorvi::app::input

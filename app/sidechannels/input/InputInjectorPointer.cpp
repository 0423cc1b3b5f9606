// Pointer and scroll: a client's points inside a shared window's content become root coordinates,
// the window is kept where its events can land (on the virtual display, else on a monitor), the
// pointer is moved there and the window brought forward before a press; in silent mode the host
// user's pointer is put back once a burst of events is over. The full desktop takes points relative
// to the primary monitor, with no window handling. X11 has no click count or drag delta fields:
// a press is a button press, a drag is motion with the button held.
#include "app/sidechannels/input/InputInjector.hpp"

#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sidechannels/input/CursorKind.hpp"

#include <cmath>
#include <limits>

namespace quorvi::app::input {

namespace {

// Entry points split by target: mouseForWindow and scrollForWindow serve one shared window,
// mouseForFullDesktop and scrollForFullDesktop the whole desktop. Window events first get their
// root point from prepareWindowAndClickPoint, which may also move the window, then go out through
// the platform's injection interface. Around them, captureHostCursorBeforeWarp remembers where the
// host's pointer stood and scheduleHostCursorRestore puts it back on a timer, so the capture has
// to come before the motion. press, drag and release share the button flag, the last point and the
// time of the press; scrolling carries fractions and pixels from one event to the next.
constexpr std::int32_t kHover = 0, kPress = 1, kRelease = 2, kDrag = 3, kLeave = 4;
// X pointer buttons.
constexpr std::uint8_t kLeftButton = 1, kMiddleButton = 2, kRightButton = 3;
constexpr std::uint8_t kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
// Pixels of a smooth scroll that make one wheel click.
constexpr double kPixelsPerClick = 40;
// No client gets more wheel clicks than this out of one event, whatever amount it names.
constexpr long kMaxClicksPerEvent = 50;

// The client's numbering differs from X's: 1 is right and 2 is middle, while 0 and unknown values
// fall back to left.
std::uint8_t xButton(std::uint32_t button) {
    if (button == 1) return kRightButton;
    if (button == 2) return kMiddleButton;
    return kLeftButton;
}

// The right and bottom edges are excluded, so a point on the border of two adjoining displays
// belongs to just one of them.
bool contains(const platform::Rect& r, const platform::Point& p) {
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

platform::Rect inflate(const platform::Rect& r, double by) {
    return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

// Edges may touch, unlike in contains: a rectangle contains itself.
bool containsRect(const platform::Rect& outer, const platform::Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

platform::Point centre(const platform::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// Decides which windows may be moved. Layer 0 qualifies at any size, other layers up to 25 only
// from 140 by 120 on, so a 100 by 100 palette on layer 3 stays where it is.
bool normalSized(std::int32_t layer, const platform::Rect& b) {
    return layer == 0 || (layer <= 25 && b.width >= 140 && b.height >= 120);
}

// Nearest integer, halves away from zero, saturating at the 32-bit range.
long roundSaturated(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    // The clamp comes before the cast because converting a double that does not fit the integer
    // type is undefined behaviour.
    return static_cast<long>(std::clamp(r, double(std::numeric_limits<std::int32_t>::min()),
                                        double(std::numeric_limits<std::int32_t>::max())));
}

// Cuts toward zero, so what is left over keeps the sign of the input: -1.7 gives -1 and leaves
// -0.7 for the caller to carry. NaN and infinities give 0.
long truncSaturated(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<long>(std::clamp(std::trunc(v), double(std::numeric_limits<std::int32_t>::min()),
                                        double(std::numeric_limits<std::int32_t>::max())));
}

// Client fields may be missing, NaN or infinite; all of these become 0 here, before they can reach
// a coordinate or a running sum.
double finiteOr0(std::optional<float> v) { return v && std::isfinite(*v) ? double(*v) : 0.0; }

void warn(const std::string& message) { QuorviLogger::shared().log(QuorviLogLevel::warn, "INPUT", message); }

}  // namespace

// Callers use the result for differences. A stored time below zero means "not set yet" in hover
// and release.
double InputInjector::secondsNow() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void InputInjector::inspectAndEmitCursorShape() {
    std::string kind = classifyCursor(platform_->cursor().current());
    if (kind == lastCursorKind_) return;
    // Recorded even when no callback is set, so a callback installed later hears nothing until the
    // kind changes again.
    lastCursorKind_ = kind;
    if (!onCursorKindChanged_) return;
    // The task holds its own copies of the callback and the kind, so it does not read this
    // object's members when it runs later.
    if (mainThread_) mainThread_->post([report = onCursorKindChanged_, kind = std::move(kind)] { report(kind); });
    else onCursorKindChanged_(kind);
}

// Displays

std::optional<platform::Rect> InputInjector::mainDisplay() {
    const auto screens = platform_->screens().activeScreens();
    for (const auto& s : screens)
        if (s.main) return platform::Rect{s.x, s.y, s.width, s.height};
    // With no screen marked as main the first one stands in; the result is empty only when there
    // are no active screens.
    if (!screens.empty()) return platform::Rect{screens.front().x, screens.front().y, screens.front().width, screens.front().height};
    return std::nullopt;
}

// Looks the display up among the active screens on every call, so one that has gone or has no area
// counts as absent at once. ID 0 means none is set.
std::optional<platform::Rect> InputInjector::validVirtualDisplay() {
    if (virtualDisplayID_ == 0) return std::nullopt;
    for (const auto& s : platform_->screens().activeScreens())
        if (s.id == virtualDisplayID_ && s.width > 0 && s.height > 0) return platform::Rect{s.x, s.y, s.width, s.height};
    return std::nullopt;
}

std::optional<platform::Rect> InputInjector::virtualDisplayBounds(std::uint32_t windowID, const platform::Rect& bounds) {
    const auto vb = validVirtualDisplay();
    if (!vb) return std::nullopt;
    // In mobile-only mode the virtual display applies to the mobile target window, and to others
    // only if their centre already lies on it, give or take 8 pixels. With a display from x = 0, a
    // centre at x = -5 still counts and one at -10 does not.
    if (mobileOnlyVirtualDisplay_ && (windowID == 0 || windowID != mobileTargetWindowID_) &&
        !contains(inflate(*vb, 8), centre(bounds)))
        return std::nullopt;
    return vb;
}

bool InputInjector::isPointOnAnyDisplay(const platform::Point& p) {
    const auto screens = platform_->screens().activeScreens();
    // With no screen list there is nothing to judge by, so the point passes and the window is not
    // nudged.
    if (screens.empty()) return true;
    for (const auto& s : screens)
        if (contains(platform::Rect{s.x, s.y, s.width, s.height}, p)) return true;
    return false;
}

// Window placement

platform::Point InputInjector::prepareWindowAndClickPoint(std::uint32_t windowID, platform::Rect& bounds,
                                                          const platform::Point& inset, std::int32_t layer, double relX,
                                                          double relY, bool arrange) {
    // bounds is both input and output: after a move it holds the new geometry, which callers go on
    // using. Only press and scrollForWindow pass arrange as true; hover, drag and release leave
    // the window in place, so it does not shift under a held button.
    const auto vb = virtualDisplayBounds(windowID, bounds);
    // The 2 pixel tolerance keeps a window that sits marginally over the edge from being moved
    // again on each press.
    if (arrange && vb && normalSized(layer, bounds) && !containsRect(inflate(*vb, 2), bounds))
        bounds = relocateWindowIntoVirtualDisplay(windowID, bounds, *vb);
    // Captures bounds by reference, so calling it again after a move gives the point in the
    // window's new place.
    const auto at = [&] { return platform::Point{bounds.x + inset.x + relX, bounds.y + inset.y + relY}; };
    platform::Point p = at();
    if (vb) {
        // Keeps the point 2 pixels inside the display. The inner max stops the upper limit from
        // falling below the lower one on a display under 4 pixels wide, which std::clamp does not
        // allow.
        p.x = std::clamp(p.x, vb->x + 2, std::max(vb->x + 2, vb->x + vb->width - 2));
        p.y = std::clamp(p.y, vb->y + 2, std::max(vb->y + 2, vb->y + vb->height - 2));
    } else if (arrange && normalSized(layer, bounds) && !isPointOnAnyDisplay(p)) {
        bounds = nudgeWindowIntoDisplayBounds(windowID, p, bounds);
        p = at();
    }
    return p;
}

platform::Rect InputInjector::relocateWindowIntoVirtualDisplay(std::uint32_t windowID, const platform::Rect& bounds,
                                                               const platform::Rect& vb) {
    // Leaves 16 pixels free at the left, right and bottom and 40 at the top.
    const platform::Rect usable{vb.x + 16, vb.y + 40, vb.width - 32, vb.height - 56};
    const auto element = lookup_->find(targetPID_, windowID, bounds);
    // Without an element for the window nothing is moved, and the caller goes on with the old
    // bounds.
    if (!element) return bounds;
    const double width = std::max(1.0, std::min(usable.width, bounds.width));
    const double height = std::max(1.0, std::min(usable.height, bounds.height));
    platform::Point origin{bounds.x, bounds.y};
    // A window centred off the display gets a fresh start position; one mostly on it keeps its own
    // and is only pushed in by the limits below. On a 1000 by 800 display at 0,0, a 1200 by 600
    // window from elsewhere starts at 60,60, is narrowed to 968 and ends at 16,60.
    if (!contains(vb, centre(bounds))) origin = {usable.x + 44, usable.y + 20};
    origin.x = std::min(usable.x + usable.width - width, std::max(usable.x, origin.x));
    origin.y = std::min(usable.y + usable.height - height, std::max(usable.y, origin.y));
    const platform::Rect wanted{origin.x, origin.y, width, height};
    platform_->control().moveResize(windowID, wanted);
    // Gives the move time to take effect before the bounds are read back; if they cannot be read,
    // the wanted rectangle is assumed.
    sleepMs(35);
    return lookup_->cgBounds(windowID).value_or(wanted);
}

platform::Rect InputInjector::nudgeWindowIntoDisplayBounds(std::uint32_t windowID, const platform::Point& p,
                                                           const platform::Rect& bounds) {
    const auto main = mainDisplay();
    if (!main) return bounds;
    // The window is shifted by just as much as brings the point, not the whole window, into this
    // area. On a 1920 by 1080 screen at 0,0 it spans x 8 to 1912 and y 28 to 1052, so a point at
    // 2000,500 gives dx = -88 and dy = 0.
    const platform::Rect safe{main->x + 8, main->y + 28, main->width - 16, main->height - 56};
    double dx = 0, dy = 0;
    if (p.x < safe.x) dx = safe.x - p.x;
    else if (p.x > safe.x + safe.width) dx = safe.x + safe.width - p.x;
    if (p.y < safe.y) dy = safe.y - p.y;
    else if (p.y > safe.y + safe.height) dy = safe.y + safe.height - p.y;
    const platform::Rect moved{bounds.x + dx, bounds.y + dy, bounds.width, bounds.height};
    if (lookup_->find(targetPID_, windowID, bounds)) {
        platform_->control().moveResize(windowID, moved);
        sleepMs(25);
    }
    return lookup_->cgBounds(windowID).value_or(moved);
}

// The host user's pointer

void InputInjector::captureHostCursorBeforeWarp() {
    // A restore still waiting from the previous event would pull the pointer away in the middle of
    // this one.
    pendingCursorRestore_.cancel();
    const auto at = platform_->injection().pointer();
    const auto vd = at ? validVirtualDisplay() : std::nullopt;
    if (!at || (vd && contains(*vd, *at))) {
        // The pointer stands where injection put it.
        if (!savedHostCursorPosition_) {
            // The current position says nothing about the host user here, so the last one seen
            // outside the virtual display is used, or else the middle of the main screen.
            if (lastKnownHostCursorPosition_) savedHostCursorPosition_ = lastKnownHostCursorPosition_;
            else if (const auto main = mainDisplay()) savedHostCursorPosition_ = centre(*main);
        }
        return;
    }
    lastKnownHostCursorPosition_ = at;
    // Only the first capture of a burst is saved. Later ones may find the pointer where an earlier
    // event put it, and must not replace the host's own position.
    if (!savedHostCursorPosition_) savedHostCursorPosition_ = at;
}

void InputInjector::scheduleHostCursorRestore(int delayMs, bool forced) {
    // Restoring applies in silent mode and also whenever a virtual display is active. Otherwise
    // the saved position is dropped, so the next burst captures afresh.
    if (!silentMode_.load() && !validVirtualDisplay()) {
        // The host user shares the pointer: it stays where the client put it.
        savedHostCursorPosition_.reset();
        return;
    }
    pendingCursorRestore_ = timers_.after(std::chrono::milliseconds(delayMs), [this, forced] { restoreHostCursor(forced); });
}

void InputInjector::restoreHostCursor(bool forced) {
    pendingCursorRestore_.detach();
    // While the client holds the button the saved position is kept and nothing moves; release
    // schedules the restore again.
    if (!platform_ || isRemoteMouseButtonDown_ || !savedHostCursorPosition_) return;
    // An unforced restore tries again every 350 ms for as long as the popover stays open. A forced
    // one, as sent on leave, skips this check.
    if (!forced && targetPID_ != 0 && targetAppHasOpenFloatingPopover()) {
        // A popover of the application would close as the pointer leaves it.
        scheduleHostCursorRestore(350, false);
        return;
    }
    const auto to = *savedHostCursorPosition_;
    // Cleared so that the next capture takes a new position instead of reusing this one.
    savedHostCursorPosition_.reset();
    platform_->injection().warp(to);
}

// Window events

void InputInjector::mouseForWindow(const MouseEvent& m) {
    switch (m.type) {
        case kHover: hover(m); break;
        case kLeave:
            // With a popover open no early restore is set, so the pointer can stay over it after
            // the client's pointer has left the window.
            if (!(targetPID_ != 0 && targetAppHasOpenFloatingPopover())) scheduleHostCursorRestore(15, true);
            break;
        case kPress: press(m); break;
        case kRelease: release(m); break;
        case kDrag: drag(m); break;
        default: {
            platform::Rect b = m.bounds;
            platform_->injection().motion(prepareWindowAndClickPoint(m.windowID, b, m.inset, m.layer, m.relX, m.relY, false));
        }
    }
}

// Reuses an answer for the same process for kHoverReuseSeconds, as hovers arrive in quick
// succession. A change of target process makes the stored answer void.
bool InputInjector::hoverTargetHasOpenFloatingPopover() {
    const double now = secondsNow();
    if (recentPopover_ && recentPopover_->pid == targetPID_ && now - recentPopover_->at < kHoverReuseSeconds)
        return recentPopover_->open;
    const bool open = targetAppHasOpenFloatingPopover();
    recentPopover_ = RecentPopover{targetPID_, open, now};
    return open;
}

void InputInjector::hover(const MouseEvent& m) {
    const double now = secondsNow();
    // Lets through about 33 hovers a second: after one at 0 ms, those at 10 and 20 ms are dropped.
    if (lastHoverTime_ >= 0 && now - lastHoverTime_ < 0.03) return;
    lastHoverTime_ = now;
    // Floating content reacts to the real pointer, so it gets the motion even in silent mode.
    // Plain windows get it only with cursor sync on, silent mode off, no virtual display and the
    // application already active.
    const bool floating = m.layer > 0 || (targetPID_ != 0 && hoverTargetHasOpenFloatingPopover());
    if (!floating && !(hoverCursorSync_.load() && !silentMode_.load() && !validVirtualDisplay())) return;
    if (!isAppActive(targetPID_)) {
        if (!floating) return;
        lookup_->activateProcess(targetPID_, 0);
    }
    platform::Rect b = m.bounds;
    const auto p = prepareWindowAndClickPoint(m.windowID, b, m.inset, m.layer, m.relX, m.relY, false);
    // A hover over a plain window gets this far only when the host shares the pointer, so there is
    // nothing to put back.
    if (floating) captureHostCursorBeforeWarp();
    platform_->injection().motion(p);
    inspectAndEmitCursorShape();
    if (floating) scheduleHostCursorRestore(350, false);
}

void InputInjector::press(const MouseEvent& m) {
    platform::Rect b = m.bounds;
    const auto p = prepareWindowAndClickPoint(m.windowID, b, m.inset, m.layer, m.relX, m.relY, true);
    auto& input = platform_->injection();
    // The flag is still set, so the last press saw no release. The button is let go at the last
    // known point, so that a drag left open ends there and not at the new click.
    if (isRemoteMouseButtonDown_) {
        warn("auto_heal stuck mouseDown before new click win=" + std::to_string(m.windowID));
        input.motion(lastMouseEventPoint_.value_or(p));
        input.button(kLeftButton, false);
        sleepMs(10);
    }
    // Set before the waits below, because restoreHostCursor leaves the pointer alone while it is
    // true.
    isRemoteMouseButtonDown_ = true;
    lastMouseEventPoint_ = p;
    captureHostCursorBeforeWarp();
    // The pointer goes to the point first: the window settles under it while it is brought
    // forward, and the press follows once the settling time has passed.
    input.motion(p);
    const double movedAt = secondsNow();
    // Whatever a drag hands over from now on is this press's.
    dragPasteboardBaselineCount_ = platform_->drag().changeCount();
    dragOutEmittedForCurrentDrag_ = false;
    std::optional<TopWindow> top = topmostWindowAtPoint(p);
    const bool focusChanged = bringClickedWindowToFront(m.windowID, b, m.layer, top);
    debugLog(L10n::f("log.input_injected_click", p.x, p.y, m.windowID));
    if (focusChanged) {
        sleepMs(55);
        // The window order may have changed, so the earlier answer no longer holds.
        top = topmostWindowAtPoint(p);
    }
    // Compares processes, not windows: a dialog or popover of the target application above the
    // clicked window is no obstacle. If another process still covers the point after the raise,
    // that is only logged and the press goes out anyway.
    if (top && top->pid != targetPID_) {
        lookup_->activateProcess(targetPID_, m.windowID);
        if (m.layer <= 25)
            if (const auto element = lookup_->find(targetPID_, m.windowID, b)) lookup_->raise(*element);
        sleepMs(35);
        if (const auto still = topmostWindowAtPoint(p); still && still->pid != targetPID_)
            warn("click (" + std::to_string(long(p.x)) + "," + std::to_string(long(p.y)) + ") win=" +
                 std::to_string(m.windowID) + " pid=" + std::to_string(targetPID_) + " occluded by win=" +
                 std::to_string(still->id) + " pid=" + std::to_string(still->pid) + " layer=" + std::to_string(still->layer));
    }
    // Time already spent bringing the window forward counts towards settling. With a virtual
    // display and 6 ms gone, 9 ms remain; after the 55 ms wait above the result is negative and
    // there is no sleep.
    const double settle = (validVirtualDisplay() ? 0.015 : 0.008) - (secondsNow() - movedAt);
    if (settle > 0) sleeper_.sleepFor(std::chrono::microseconds(std::lround(settle * 1'000'000)));
    // Modifiers go down before the button, and release lifts them after it, so the application
    // sees them held for the whole click.
    if (m.flags != 0) transitionFullDesktopModifiers(m.flags);
    input.button(xButton(m.button), true);
    lastMouseDownPostedAt_ = secondsNow();
    inspectAndEmitCursorShape();
}

void InputInjector::release(const MouseEvent& m) {
    platform::Rect b = m.bounds;
    const auto p = prepareWindowAndClickPoint(m.windowID, b, m.inset, m.layer, m.relX, m.relY, false);
    isRemoteMouseButtonDown_ = false;
    lastMouseEventPoint_.reset();
    pendingCursorRestore_.cancel();
    if (lastMouseDownPostedAt_ >= 0) {
        // Applications take a press and a release closer than this for a stray bounce.
        const double elapsed = secondsNow() - lastMouseDownPostedAt_;
        // A release 5 ms after the press waits another 11 ms. A negative elapsed time, from a
        // clock that went backwards, is not waited on.
        if (elapsed >= 0 && elapsed < 0.016)
            sleeper_.sleepFor(std::chrono::microseconds(std::lround((0.016 - elapsed) * 1'000'000)));
    }
    auto& input = platform_->injection();
    // Motion with the button down would count as a drag, so small differences are ignored: 1 by 1
    // pixel is 1.41 and stays, 2 by 1 is 2.24 and moves the pointer.
    if (const auto at = input.pointer(); !at || std::hypot(at->x - p.x, at->y - p.y) > 2) input.motion(p);
    input.button(xButton(m.button), false);
    releaseAllModifiers();
    dragOutEmittedForCurrentDrag_ = false;
    inspectAndEmitCursorShape();
    // Reports the content size, without the inset at the left and top: a 600 high window with an
    // inset of 28 gives 572.
    if (xButton(m.button) == kLeftButton && onWindowLeftClickReleased_)
        onWindowLeftClickReleased_(m.windowID, m.relX, m.relY, b.width - m.inset.x, b.height - m.inset.y);
    scheduleHostCursorRestore(180, false);
}

void InputInjector::drag(const MouseEvent& m) {
    platform::Rect b = m.bounds;
    const auto p = prepareWindowAndClickPoint(m.windowID, b, m.inset, m.layer, m.relX, m.relY, false);
    pendingCursorRestore_.cancel();
    lastMouseEventPoint_ = p;
    // Motion with the button held is the drag; it moves the pointer along.
    platform_->injection().motion(p);
    // One drag hands its content over once; press and release clear the flag.
    if (dragOutEmittedForCurrentDrag_) return;
    // A drag source takes the drag over a little after the pointer has moved: look now and again.
    checkDragPasteboardForDragOut();
    // The loop indexes these delays by the size of dragOutChecks_, so that array must not have
    // more slots than there are entries here.
    constexpr int kLaterMs[] = {35, 90, 180};
    for (std::size_t i = 0; i < dragOutChecks_.size(); ++i)
        dragOutChecks_[i] = timers_.after(std::chrono::milliseconds(kLaterMs[i]), [this] { checkDragPasteboardForDragOut(); });
}

// The full desktop

void InputInjector::mouseForFullDesktop(const ControlEventMessage& event, std::uint32_t flags) {
    const std::int32_t type = event.event_type.value_or(0);
    if (type == kLeave) return;
    // Missing coordinates land on the origin of the primary monitor, and with no monitor at all on
    // 0,0.
    const auto main = mainDisplay().value_or(platform::Rect{});
    const platform::Point p{main.x + finiteOr0(event.x), main.y + finiteOr0(event.y)};
    const std::uint8_t button = xButton(event.button.value_or(0));
    auto& input = platform_->injection();
    switch (type) {
        case kPress:
            lastMouseEventPoint_ = p;
            if (flags != 0) transitionFullDesktopModifiers(flags);
            input.motion(p);
            input.button(button, true);
            inspectAndEmitCursorShape();
            break;
        case kRelease:
            lastMouseEventPoint_.reset();
            // The window is looked up before the button goes up, since the click itself may close
            // it or bring another on top. Windows above layer 25 are left out, and the click
            // callback also needs at least 140 by 120.
            if (button == kLeftButton)
                if (const auto top = topmostWindowAtPoint(p); top && top->id != 0 && top->layer <= 25) {
                    if (onNormalWindowInteracted_) onNormalWindowInteracted_(top->id);
                    if (const auto bounds = lookup_->cgBounds(top->id);
                        bounds && bounds->width >= 140 && bounds->height >= 120 && onWindowLeftClickReleased_)
                        onWindowLeftClickReleased_(top->id, p.x - bounds->x, p.y - bounds->y, bounds->width, bounds->height);
                }
            input.motion(p);
            input.button(button, false);
            releaseAllModifiers();
            inspectAndEmitCursorShape();
            break;
        case kDrag:
            lastMouseEventPoint_ = p;
            input.motion(p);
            break;
        case kHover:
            input.motion(p);
            inspectAndEmitCursorShape();
            break;
        default: input.motion(p);
    }
}

// Scrolls

void InputInjector::postScrollClicks(long vertical, long horizontal) {
    auto& input = platform_->injection();
    const auto clicks = [&](long n, std::uint8_t positive, std::uint8_t negative) {
        const std::uint8_t b = n > 0 ? positive : negative;
        for (long i = 0, count = std::min(std::labs(n), kMaxClicksPerEvent); i < count; ++i) {
            input.button(b, true);
            input.button(b, false);
        }
    };
    clicks(vertical, kWheelUp, kWheelDown);
    clicks(horizontal, kWheelLeft, kWheelRight);
}

void InputInjector::scrollForWindow(const ControlEventMessage& event, std::uint32_t windowID, const Target& target) {
    platform::Rect b = target.bounds;
    const platform::Point inset = windowContentInsets_.contains(windowID) ? windowContentInsets_[windowID] : platform::Point{};
    // Arranges the window as a press does, since wheel events go to whatever lies under the
    // pointer.
    const auto p = prepareWindowAndClickPoint(windowID, b, inset, target.layer, finiteOr0(event.x), finiteOr0(event.y), true);
    const bool continuous = event.is_continuous.value_or(true);
    const std::uint32_t phase = event.scroll_phase.value_or(0), momentum = event.momentum_phase.value_or(0);
    const double dX = finiteOr0(event.delta_x), dY = finiteOr0(event.delta_y);
    long h = 0, v = 0;
    if (!continuous) {
        h = roundSaturated(dX);
        v = roundSaturated(dY);
    } else {
        // A new window or phase 1 starts from zero, so leftovers of one scroll do not leak into
        // another.
        if (windowID != lastScrollWindowID_ || phase == 1) {
            lastScrollWindowID_ = windowID;
            scrollRemainderX_ = scrollRemainderY_ = 0;
            scrollPixelsX_ = scrollPixelsY_ = 0;
        }
        // Fractions of a pixel are carried: two deltas of 0.6 give 0 and then 1, leaving 0.2.
        h = truncSaturated(dX + scrollRemainderX_);
        scrollRemainderX_ = dX + scrollRemainderX_ - double(h);
        v = truncSaturated(dY + scrollRemainderY_);
        scrollRemainderY_ = dY + scrollRemainderY_ - double(v);
        // A remainder of 1 or more arises when truncSaturated has cut the value at the 32-bit
        // limit; that excess is dropped instead of being replayed by later events.
        if (!std::isfinite(scrollRemainderX_) || std::fabs(scrollRemainderX_) >= 1) scrollRemainderX_ = 0;
        if (!std::isfinite(scrollRemainderY_) || std::fabs(scrollRemainderY_) >= 1) scrollRemainderY_ = 0;
        if (phase == 4 || momentum == 3) scrollRemainderX_ = scrollRemainderY_ = 0;
    }
    // An event too small to make a whole pixel, with no phase, leaves the pointer untouched; its
    // fraction has already been stored above.
    if (h == 0 && v == 0 && phase == 0 && momentum == 0) return;
    captureHostCursorBeforeWarp();
    platform_->injection().motion(p);
    if (continuous) {
        // Whole pixels add up to wheel clicks; what falls short waits for the next event.
        scrollPixelsX_ = std::clamp(scrollPixelsX_ + double(h), -kPixelsPerClick * kMaxClicksPerEvent, kPixelsPerClick * kMaxClicksPerEvent);
        scrollPixelsY_ = std::clamp(scrollPixelsY_ + double(v), -kPixelsPerClick * kMaxClicksPerEvent, kPixelsPerClick * kMaxClicksPerEvent);
        h = long(std::trunc(scrollPixelsX_ / kPixelsPerClick));
        v = long(std::trunc(scrollPixelsY_ / kPixelsPerClick));
        scrollPixelsX_ -= double(h) * kPixelsPerClick;
        scrollPixelsY_ -= double(v) * kPixelsPerClick;
        // Cleared only after the clicks are worked out, so the last event of a scroll still sends
        // its full ones.
        if (phase == 4 || momentum == 3) scrollPixelsX_ = scrollPixelsY_ = 0;
    }
    postScrollClicks(v, h);
    // The next scroll event cancels this short timer in its capture, so the pointer goes back only
    // once the scrolling pauses.
    scheduleHostCursorRestore(20, false);
}

void InputInjector::scrollForFullDesktop(const ControlEventMessage& event) {
    // Only an explicit false means wheel lines; a missing field counts as pixels, as it does for
    // windows.
    const bool lines = event.is_continuous.has_value() && !*event.is_continuous;
    long v = truncSaturated(finiteOr0(event.delta_y)), h = truncSaturated(finiteOr0(event.delta_x));
    if (!lines) {
        // Pixels become whole clicks within the one event: 100 pixels give 2.
        v = long(double(v) / kPixelsPerClick);
        h = long(double(h) / kPixelsPerClick);
    }
    if (v == 0 && h == 0) return;
    const auto main = mainDisplay().value_or(platform::Rect{});
    platform_->injection().motion({main.x + finiteOr0(event.x), main.y + finiteOr0(event.y)});
    postScrollClicks(v, h);
}

}  // namespace quorvi::app::input

// Focus before keys and text, and closing one window: what the keyboard needs of window control.
// An application is active when a window of its process is the window manager's active window.
#include "app/sidechannels/input/InputInjector.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app::input {

namespace {
// X keysyms of plain Latin letters equal their character codes, so the literal can be used
// directly.
constexpr std::uint32_t kCloseKeysymW = 'w', kCloseKeysymEscape = 0xff1b;

// A popover, menu or panel of the application is open: a window of its on screen, above the
// normal layer, visible and not a sliver.
bool isFloatingPopover(const platform::WindowInfo& w, std::int32_t pid) {
    // A window without a pid counts as process 0, so callers must not ask for pid 0.
    if (w.pid.value_or(0) != pid || w.layer < 1 || w.layer > 1000) return false;
    // A window that reports no alpha is taken as visible.
    if (w.alpha && *w.alpha <= 0.01) return false;
    if (w.layer < 100) return w.bounds.width >= 84 && w.bounds.height >= 48;
    // From layer 100 up smaller windows count, but one side must be larger than the minimum: 45 by
    // 40 passes by its height and 60 by 22 by its width, while 45 by 30 fails.
    return w.bounds.width >= 42 && w.bounds.height >= 22 && (w.bounds.width >= 50 || w.bounds.height >= 36);
}
}  // namespace

bool InputInjector::isAppActive(std::int32_t pid) {
    if (pid == 0) return false;
    const auto active = platform_->control().focusedWindow();
    if (!active) return false;
    // The last target's process is already known, which saves a snapshot in the usual case.
    if (*active == targetWindowID_ && pid == targetPID_) return true;
    const auto info = platform_->windows().snapshot(platform::SnapshotOptions{.onlyWindow = *active});
    return !info.empty() && info.front().pid == pid;
}

bool InputInjector::targetAppHasOpenFloatingPopover() {
    if (targetPID_ == 0) return false;
    for (const auto& w : platform_->windows().snapshot({.onScreenOnly = true, .excludeDesktopElements = true, .onlyWindow = std::nullopt}))
        if (isFloatingPopover(w, targetPID_)) return true;
    return false;
}

// Returns true when it activated the process or raised the window, which tells callers to pause
// before sending keys. The process comes from targetPID_, so the target fields must already be
// those of this window.
bool InputInjector::bringTargetWindowToFront(std::uint32_t windowID, const platform::Rect& frame, std::int32_t layer) {
    const std::int32_t pid = targetPID_;
    const bool active = isAppActive(pid);
    if (layer == 0) {
        bool floating = targetAppHasOpenFloatingPopover();
        if (!floating)
            if (const auto focused = lookup_->focusedWindowID(pid); focused && *focused != windowID) {
                const auto info = platform_->windows().snapshot(platform::SnapshotOptions{.onlyWindow = *focused});
                floating = !info.empty() && info.front().pid == pid && info.front().layer >= 1;
            }
        if (floating) {
            // While a popover is open the window itself is not raised; at most its process is
            // activated.
            if (active) return false;
            lookup_->activateProcess(pid, 0);
            return true;
        }
    }
    // An active process is not enough, since another of its windows may hold the focus.
    if (active && platform_->control().focusedWindow() == windowID) return false;
    if (!active) lookup_->activateProcess(pid, windowID);
    // Windows above layer 25 are not raised, and those at other layers than 0 only when they are
    // standard windows or dialogs.
    if (layer <= 25)
        if (const auto element = lookup_->find(pid, windowID, frame);
            element && (layer == 0 || sharing::AXWindowLookup::isStandardOrDialogWindow(*element))) {
            lookup_->raise(*element);
            return true;
        }
    return !active;
}

// The lighter step for silent mode: it raises the window but does not activate the process as
// bringTargetWindowToFront does.
void InputInjector::ensureWindowFocusedInsideApp(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame,
                                                 std::int32_t layer) {
    if (windowID == 0 || layer > 25) return;
    if (platform_->control().focusedWindow() == windowID) return;
    const auto focused = lookup_->focusedWindowID(pid);
    if (layer == 0 && focused) {
        const auto info = platform_->windows().snapshot(platform::SnapshotOptions{.onlyWindow = *focused});
        // The process has its focus in a popover or panel; raising the main window would take the
        // keys away from it.
        if (!info.empty() && info.front().layer >= 1) return;
    }
    if (const auto element = lookup_->find(pid, windowID, frame);
        element && (layer == 0 || sharing::AXWindowLookup::isStandardOrDialogWindow(*element))) {
        lookup_->raise(*element);
        // Gives the raise time to take effect before the caller posts a key.
        sleepMs(25);
    }
}

// Asks for focus, then looks up to 7 times with 15 ms pauses, about 105 ms in all. Only the
// focused window decides the result, so a window without an element can still succeed.
bool InputInjector::activateAndFocusSpecificWindow(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame) {
    const auto element = lookup_->find(pid, windowID, frame);
    if (!isAppActive(pid)) lookup_->activateProcess(pid, 0);
    if (element) lookup_->raise(*element);
    for (int check = 0; check < 7; ++check) {
        if (platform_->control().focusedWindow() == windowID) return true;
        sleepMs(15);
    }
    return false;
}

// Tries the close button, then Command W, then Escape, and stops as soon as the window has left
// the screen. It blocks the queue during its pauses.
void InputInjector::closeSpecificRemoteWindow(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame) {
    // Called first, while the window still exists.
    if (onBeforeCloseWindow_) onBeforeCloseWindow_(windowID);
    // Worked out before the first attempt, since the attempts themselves can change which windows
    // are on screen.
    const bool onlyWindow = pid == 0 || !lookup_->hasOtherNormalOnScreenWindow(pid, windowID);
    if (const auto element = lookup_->find(pid, windowID, frame); element && lookup_->pressCloseButton(*element)) {
        sleepMs(65);
        if (!lookup_->isWindowOnScreen(windowID)) {
            debugLog(L10n::f("log.input_closed_win", windowID));
            return;
        }
    }
    const bool focused = activateAndFocusSpecificWindow(windowID, pid, frame);
    // Command W closes whichever window has the focus. When the process has other normal windows
    // it is therefore sent only after this one is confirmed as focused.
    if (onlyWindow || focused) {
        transitionFullDesktopModifiers(kFlagCommand);
        postKeysym(kCloseKeysymW, true, Route{});
        sleepMs(12);
        postKeysym(kCloseKeysymW, false, Route{});
        releaseAllModifiers();
        sleepMs(65);
        if (!lookup_->isWindowOnScreen(windowID)) {
            debugLog(L10n::f("log.input_closed_cmdw", windowID));
            return;
        }
    }
    // An active application gets Escape like hardware input; otherwise the route names the
    // process, and postKeysym focuses it before the press.
    const Route route = isAppActive(pid) ? Route{} : Route{false, pid};
    postKeysym(kCloseKeysymEscape, true, route);
    sleepMs(12);
    postKeysym(kCloseKeysymEscape, false, route);
    debugLog(L10n::f("log.input_closed_preview_safe", windowID));
}

}  // namespace quorvi::app::input

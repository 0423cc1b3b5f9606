// Window control for pointer input and for the client's own requests: the window a point lands
// on, bringing the clicked window forward before a press, and resizing a window to the size the
// client's view of it asks for, kept on its display.
#include "app/sidechannels/input/InputInjector.hpp"

#include <cmath>

namespace quorvi::app::input {

std::optional<InputInjector::TopWindow> InputInjector::topmostWindowAtPoint(const platform::Point& p) {
    for (const auto& w : platform_->windows().snapshot({.onScreenOnly = true, .excludeDesktopElements = true, .onlyWindow = std::nullopt})) {
        if (w.layer < 0 || w.layer > 105) continue;
        // Notifications never take a click for the window below; a dock spread over the screen
        // (a panel's transparent backdrop) neither.
        if (w.layer >= 20 && (w.type == platform::WindowType::notification ||
                              (w.type == platform::WindowType::dock && w.bounds.width >= 500 && w.bounds.height >= 400)))
            continue;
        if (w.alpha && *w.alpha <= 0.01) continue;
        const auto& b = w.bounds;
        if (!(p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height)) continue;
        if (w.id == 0 || w.pid.value_or(0) == 0) continue;
        return TopWindow{w.id, *w.pid, w.layer};
    }
    return std::nullopt;
}

bool InputInjector::bringClickedWindowToFront(std::uint32_t windowID, const platform::Rect& frame, std::int32_t layer,
                                              const std::optional<TopWindow>& top) {
    const std::int32_t pid = targetPID_;
    const bool active = isAppActive(pid);
    if (top) {
        if (top->pid == pid && top->layer >= 1) {
            // A menu, popover or panel of the application lies under the point: it takes the click.
            if (active) return false;
            lookup_->activateProcess(pid, top->id);
            return true;
        }
        if (top->id == windowID && active) return false;
    }
    if (!active) lookup_->activateProcess(pid, windowID);
    if (layer <= 25)
        if (const auto element = lookup_->find(pid, windowID, frame);
            element && (layer == 0 || sharing::AXWindowLookup::isStandardOrDialogWindow(*element))) {
            lookup_->raise(*element);
            return true;
        }
    return !active;
}

platform::Rect InputInjector::containingDisplayBounds(const platform::Rect& frame) {
    const platform::Point c{frame.x + frame.width / 2, frame.y + frame.height / 2};
    const auto inside = [&](const platform::Rect& r) {
        return c.x >= r.x && c.x < r.x + r.width && c.y >= r.y && c.y < r.y + r.height;
    };
    if (const auto vd = validVirtualDisplay(); vd && inside(*vd)) return *vd;
    for (const auto& s : platform_->screens().activeScreens())
        if (const platform::Rect r{s.x, s.y, s.width, s.height}; inside(r)) return r;
    return mainDisplay().value_or(platform::Rect{});
}

void InputInjector::resizeRemoteWindow(std::uint32_t windowID, std::int32_t pid, const platform::Rect& frame,
                                       std::int32_t layer, double targetWidth, double targetHeight) {
    if (layer > 25 || !std::isfinite(targetWidth) || !std::isfinite(targetHeight)) return;
    if (!lookup_->find(pid, windowID, frame)) return;
    if (!platform_->control().isSizeSettable(windowID)) return;
    const platform::Rect d = containingDisplayBounds(frame);
    const double width = std::max(std::min(std::max(d.width - 12, 200.0), targetWidth), 160.0);
    const double height = std::max(std::min(std::max(d.height - 28, 160.0), targetHeight), 120.0);
    if (std::fabs(width - frame.width) < 4 && std::fabs(height - frame.height) < 4) return;
    double x = frame.x, y = frame.y;
    if (x + width > d.x + d.width - 4) x = std::max(d.x + 4, d.x + d.width - width - 4);
    if (y + height > d.y + d.height - 4) y = std::max(d.y + 24, d.y + d.height - height - 4);
    platform_->control().moveResize(windowID, {x, y, width, height});
    if (onWindowResized_) onWindowResized_(windowID);
    // Once more when the window manager has had time to carry it out.
    resizeNotices_[windowID] = timers_.after(std::chrono::milliseconds(45), [this, windowID] {
        resizeNotices_.erase(windowID);
        if (onWindowResized_) onWindowResized_(windowID);
    });
}

}  // namespace quorvi::app::input

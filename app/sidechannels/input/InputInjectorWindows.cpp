// What pointer input needs of window control: the window a point lands on, and bringing the
// clicked window forward before a press.
#include "app/sidechannels/input/InputInjector.hpp"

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
                                              const platform::Point& click) {
    const std::int32_t pid = targetPID_;
    const bool active = isAppActive(pid);
    if (const auto top = topmostWindowAtPoint(click)) {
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

}  // namespace quorvi::app::input

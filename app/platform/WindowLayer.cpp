#include "app/platform/WindowLayer.hpp"

namespace quorvi::app::platform {

std::int32_t windowLayer(const LayerInput& in) {
    // Types that place a window whoever maps it.
    switch (in.type) {
    case WindowType::dnd: return kDragLayer;
    case WindowType::notification: return kNotificationLayer;
    case WindowType::desktop: return kDesktopLayer;
    case WindowType::dock: return kDockLayer;
    default: break;
    }
    const bool menuType = in.type == WindowType::dropdownMenu || in.type == WindowType::popupMenu ||
                          in.type == WindowType::combo;
    if (!in.managed) {
        // Override-redirect: tooltips and composited (ARGB) menus float like a panel; other menus
        // and untyped popups are native menus.
        if (in.type == WindowType::tooltip) return kFloatingLayer;
        if (menuType) return in.argbVisual ? kFloatingLayer : kNativeMenuLayer;
        return kNativeMenuLayer;
    }
    if (in.type == WindowType::splash) return kSplashLayer;
    if (in.type == WindowType::utility || in.type == WindowType::toolbar || in.type == WindowType::menu ||
        in.type == WindowType::tooltip || menuType || in.above)
        return kFloatingLayer;
    return kNormalLayer;
}

}  // namespace quorvi::app::platform

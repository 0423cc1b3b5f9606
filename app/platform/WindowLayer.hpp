// The layer a window has in the design's terms (the window list's "layer"), from what X tells of it.
#pragma once

#include "app/platform/WindowServer.hpp"

#include <cstdint>

namespace quorvi::app::platform {

inline constexpr std::int32_t kDesktopLayer = -2147483623;
inline constexpr std::int32_t kNormalLayer = 0;
inline constexpr std::int32_t kFloatingLayer = 3;
inline constexpr std::int32_t kSplashLayer = 8;
inline constexpr std::int32_t kDockLayer = 20;
inline constexpr std::int32_t kNativeMenuLayer = 101;
inline constexpr std::int32_t kNotificationLayer = 102;
inline constexpr std::int32_t kDragLayer = 500;

struct LayerInput {
    WindowType type = WindowType::none;
    bool managed = true;  // false: override-redirect
    bool above = false;  // _NET_WM_STATE_ABOVE
    bool argbVisual = false;  // 32-bit visual
};

std::int32_t windowLayer(const LayerInput& in);

}  // namespace quorvi::app::platform

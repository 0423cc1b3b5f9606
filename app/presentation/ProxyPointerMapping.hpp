// How the pointer over a proxy window becomes the remote window's input: points in the remote
// window's logical size (y grows downwards), wheel deltas in the host injector's reading, the
// wire's modifier bits, click counts the way the desktop counts them, and the host's cursor kinds
// as local cursor shapes. Pure functions and small value types.
#pragma once

#include "app/presentation/ProxyWindowGeometry.hpp"
#include "app/support/Clock.hpp"

#include <Qt>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvi::app::proxy_pointer {

struct RemotePoint {
    float x = 0;
    float y = 0;
    bool operator==(const RemotePoint&) const = default;
};

// (x, y) in the view (top-left origin) as a point of the remote window: each axis is the share of
// the view's extent, clamped to [0, 1], times the remote size; (0, 0) for an empty view.
RemotePoint remotePoint(double x, double y, PointSize view, PointSize remote);

// The pointer this near the top edge (or nearer) shows the hover bar.
inline constexpr double kHoverBarReach = 34;
bool isInHoverBarReach(double y);

struct WheelDelta {
    float deltaX = 0;
    float deltaY = 0;
    bool isContinuous = false;
    bool operator==(const WheelDelta&) const = default;
};
// Precise pixel deltas go out as points (continuous); otherwise the wheel's eighths of a degree
// become lines (120 a notch). Up and left are positive, as the desktop reports them.
WheelDelta wheelDelta(int pixelX, int pixelY, int angleX, int angleY);

// The wire's modifier bits, as the keys' (Ctrl is command): shift 1, Super (control) 2, Alt (option)
// 4, Ctrl (command) 8.
std::uint32_t modifierMask(Qt::KeyboardModifiers modifiers);

// The host's cursor kind as a local shape; a one-sided resize takes the two-sided shape of its
// axis, an unknown kind the arrow.
Qt::CursorShape cursorShapeFor(std::string_view kind);

// Counts presses of one button as the desktop does: a press within the double-click interval and
// distance of the previous press of the same button counts one more, any other press starts at 1.
class ClickCounter {
public:
    ClickCounter(Duration interval, int distance) : interval_(interval), distance_(distance) {}
    std::uint32_t press(int button, int x, int y, SteadyTime at);
    // The count of the last press (its release reports the same).
    std::uint32_t current() const { return count_; }

private:
    Duration interval_;
    int distance_;
    std::optional<SteadyTime> lastAt_;
    int lastButton_ = -1;
    int lastX_ = 0;
    int lastY_ = 0;
    std::uint32_t count_ = 1;
};

}  // namespace quorvi::app::proxy_pointer

/*
 * Turns local pointer input into the remote window's terms: positions go by their share of the
 * view, wheel steps become points or lines, and cursor names are looked up in a table. It keeps no
 * state but the click counter's, which carries each press over to the next.
 */
#include "app/presentation/ProxyPointerMapping.hpp"

#include "app/presentation/ProxyKeyMapping.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quorvi::app::proxy_pointer {

namespace {
double unitShare(double value, double extent) {
    // A drag to x 210 in a view 200 wide gives 1.05, which is held to 1, the right edge.
    const double share = value / extent;
    if (!(share > 0)) return 0;  // NaN as well
    return std::min(share, 1.0);
}
}  // namespace

RemotePoint remotePoint(double x, double y, PointSize view, PointSize remote) {
    if (!(view.width > 0) || !(view.height > 0)) return {};
    return {static_cast<float>(unitShare(x, view.width) * remote.width),
            static_cast<float>(unitShare(y, view.height) * remote.height)};
}

bool isInHoverBarReach(double y) { return y <= kHoverBarReach; }

WheelDelta wheelDelta(int pixelX, int pixelY, int angleX, int angleY) {
    if (pixelX != 0 || pixelY != 0) return {static_cast<float>(pixelX), static_cast<float>(pixelY), true};
    return {static_cast<float>(angleX) / 120.0F, static_cast<float>(angleY) / 120.0F, false};
}

std::uint32_t modifierMask(Qt::KeyboardModifiers modifiers) { return proxy_keys::wireModifiers(modifiers); }

Qt::CursorShape cursorShapeFor(std::string_view kind) {
    static constexpr std::pair<std::string_view, Qt::CursorShape> kShapes[] = {
        {"ibeam", Qt::IBeamCursor},         {"pointing_hand", Qt::PointingHandCursor},
        {"resize_lr", Qt::SizeHorCursor},   {"resize_ud", Qt::SizeVerCursor},
        {"resize_left", Qt::SizeHorCursor}, {"resize_right", Qt::SizeHorCursor},
        {"resize_up", Qt::SizeVerCursor},   {"resize_down", Qt::SizeVerCursor},
        {"open_hand", Qt::OpenHandCursor},  {"closed_hand", Qt::ClosedHandCursor},
        {"crosshair", Qt::CrossCursor},
    };
    for (const auto& [name, shape] : kShapes)
        if (name == kind) return shape;
    return Qt::ArrowCursor;
}

std::uint32_t ClickCounter::press(int button, int x, int y, SteadyTime at) {
    // Distance is taken per axis from the previous press, not from the first of the series. With a
    // distance of 5, quick presses at x 0, 4 and 8 count 1, 2 and 3.
    const bool continues = lastAt_ && button == lastButton_ && at - *lastAt_ <= interval_ &&
                           std::abs(x - lastX_) <= distance_ && std::abs(y - lastY_) <= distance_;
    count_ = continues ? count_ + 1 : 1;
    lastAt_ = at;
    lastButton_ = button;
    lastX_ = x;
    lastY_ = y;
    return count_;
}

}  // namespace quorvi::app::proxy_pointer

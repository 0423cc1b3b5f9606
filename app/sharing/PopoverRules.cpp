/*
 * Stateless threshold tests on a window's layer and size; the frame's position plays no part in
 * either.
 */
#include "app/sharing/PopoverRules.hpp"

#include <cmath>

namespace quorvi::app::sharing {

bool isCapturablePopover(std::int32_t layer, const platform::Rect& frame, std::int32_t maxLayer) {
    if (layer <= 0 || layer >= maxLayer) return false;
    if (frame.width < 42 || frame.height < 22) return false;
    // 45 x 30 passes the minimum above but fails here; 45 x 36 passes.
    return frame.width >= 50 || frame.height >= 36;
}

bool popoverSizeChanged(const platform::Rect& previous, const platform::Rect& now) {
    return std::abs(previous.width - now.width) > 2 || std::abs(previous.height - now.height) > 2;
}

}  // namespace quorvi::app::sharing

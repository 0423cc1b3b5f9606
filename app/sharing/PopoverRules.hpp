// Which auxiliary windows of a shared application are captured as popovers, and when a popover's
// size changed enough that its cached content inset no longer fits.
#pragma once

#include "app/platform/Geometry.hpp"

#include <cstdint>

namespace quorvi::app::sharing {

// Layer above 0 and below `maxLayer`; at least 42 x 22 points, and at least 50 wide or 36 high.
bool isCapturablePopover(std::int32_t layer, const platform::Rect& frame, std::int32_t maxLayer);

// Width or height moved by more than 2 points.
bool popoverSizeChanged(const platform::Rect& previous, const platform::Rect& now);

}  // namespace quorvi::app::sharing

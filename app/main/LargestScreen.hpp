// The size of this display's largest screen (by area), in points: what a window sized from a
// host's advertised size is clamped against.
#pragma once

#include "app/client/video/AdvertisedSize.hpp"

namespace quorvi::app {

// {0, 0} when there is no screen (callers fall back to `video::fallbackScreenSize`).
video::PixelSize largestScreen();

}  // namespace quorvi::app

// Where a window goes for a phone or tablet client's canvas and where it goes back: sizes,
// origins and work areas in global points (top-left origin), rounded half away from zero.
#pragma once

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/Geometry.hpp"
#include "app/platform/Screens.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvi::app::viewport {

using platform::Point;
using platform::Rect;

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// Neither a fitted width nor a usable work-area side goes below this.
inline constexpr double kMinSide = 300;
// A placed window whose size is off by more than this was resized by the host's user.
inline constexpr double kManualResizeSlack = 28;
// A window within this of a left-behind record's placed size (both sides) is taken to be its window.
inline constexpr double kLeftBehindSlack = 8;
// Canvas changes below this (both sides) leave a placed window's geometry alone.
inline constexpr double kCanvasChangeSlack = 2;
inline constexpr double kWorkAreaInset = 6;
inline constexpr int kMaxZoomPresses = 12;
// The frame used when neither the window nor the window list tells one.
inline constexpr Rect kFallbackFrame{120, 100, 1024, 720};

// Canvas height over width, clamped to 0.36…2.25.
double aspectRatio(const MobileViewportSpec& spec);
// The width the client reads well at, before the work area limits it.
double baseWidth(const MobileViewportSpec& spec, double aspect);
// The fitted size within a work area.
Size fittedSize(const MobileViewportSpec& spec, const Rect& workArea);
// The origin for `size`: the original frame's horizontal centre and top edge, kept inside the work
// area as far as it goes.
Point fittedOrigin(const Rect& original, Size size, const Rect& workArea);
// A window that came out wider than asked (it has a minimum width) gets the height for its width,
// when that is more than a little taller; nothing when it stands as it is.
std::optional<Size> minimumWidthCorrection(const MobileViewportSpec& spec, Size asked, Size actual,
                                           const Rect& workArea);

// The work area of the screen the window is on, inset: the screen overlapping it most, one holding
// its centre before all others, the first of equals. Without screens, `mainBounds` less a top bar
// and a dock.
Rect workAreaFor(const Rect& window, const std::vector<platform::ScreenInfo>& screens, const Rect& mainBounds);

// Where a window goes back to: its original origin when its centre is on one of the physical
// displays (or none is known), else centred on the main display with margins of 40 and 48.
Point restoreOrigin(const Rect& original, const std::vector<Rect>& physicalDisplays, const Rect& mainDisplay);

// The placed size no longer matches what was read back after the layout: the host's user took over.
bool isManualResize(Size placed, Size now);
bool matchesLeftBehind(Size placed, Size now);
// A repeated request whose layout would not change the placed window's geometry.
bool keepsPlacedGeometry(const MobileViewportSpec& spec, const std::optional<MobileViewportSpec>& previous,
                         bool hasPlacedGeometry);

// The key presses for a zoom of `steps`: the "=" key (24) to enlarge, "-" (27) to shrink, each with
// the command modifier, at most 12 per call.
struct ZoomPresses {
    std::uint16_t virtualKey = 0;
    int count = 0;
    bool operator==(const ZoomPresses&) const = default;
};
ZoomPresses zoomPresses(int steps);

}  // namespace quorvi::app::viewport

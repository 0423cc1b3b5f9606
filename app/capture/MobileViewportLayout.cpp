/*
 * Works out, without any state or side effects, where a window goes for a client's canvas and
 * where it returns to. A work area from workAreaFor feeds fittedSize, which turns the canvas shape
 * and a base width into a size, and fittedOrigin then places that size. Once the window's real
 * size is known, minimumWidthCorrection may ask for a taller one. The remaining functions decide
 * whether a placed window still counts as placed, whether a repeated request changes anything, and
 * which keys a zoom needs.
 */
#include "app/capture/MobileViewportLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvi::app::viewport {
namespace {

constexpr double kMinAspect = 0.36;
constexpr double kMaxAspect = 2.25;
constexpr double kMaxBaseWidth = 1920;
constexpr double kPhoneBaseWidth = 430;
constexpr double kLandscapePhoneMinWidth = 760;
constexpr double kTabletMinWidth = 640;
constexpr double kTabletWidthDivisor = 1.24;
constexpr double kWiderThanAskedSlack = 8;
constexpr double kTallerSlack = 6;
constexpr double kMarginX = 40;
constexpr double kMarginY = 48;
constexpr double kCentreBonus = 1000000;
constexpr double kFallbackTopBar = 28;
// The whole height taken off the main display, top bar included: with 28 above, 52 remain free
// below.
constexpr double kFallbackChrome = 80;
constexpr double kFallbackMinHeight = 360;

double midX(const Rect& r) { return r.x + r.width / 2; }
double midY(const Rect& r) { return r.y + r.height / 2; }

// Right and bottom edges are exclusive, so a point on the border between two adjoining screens
// belongs to one of them only.
bool contains(const Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

Rect inset(const Rect& r, double by) { return Rect{r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by}; }

}  // namespace

// A canvas width of 1 or less counts as 1, which avoids a division by zero. A 390 by 844 canvas
// gives 2.16; 300 by 900 gives 3, cut to 2.25.
double aspectRatio(const MobileViewportSpec& spec) {
    const double a = spec.canvasWidthPt <= 1 ? spec.canvasHeightPt : spec.canvasHeightPt / spec.canvasWidthPt;
    return std::clamp(a, kMinAspect, kMaxAspect);
}

// A preferred width of 1 or more wins over the device kind, held to 300…1920. Otherwise a tablet
// canvas 1024 wide gives 826, an upright phone 430, and a phone at aspect 0.46 gives 935. `aspect`
// must not be zero, which the clamp in aspectRatio ensures.
double baseWidth(const MobileViewportSpec& spec, double aspect) {
    if (spec.preferredBaseWidth >= 1) {
        if (spec.preferredBaseWidth < 301) return kMinSide;
        return std::min(static_cast<double>(spec.preferredBaseWidth), kMaxBaseWidth);
    }
    if (spec.deviceKind == "tablet") return std::max(std::round(spec.canvasWidthPt / kTabletWidthDivisor), kTabletMinWidth);
    if (aspect >= 1) return kPhoneBaseWidth;
    return std::max(std::round(kPhoneBaseWidth / aspect), kLandscapePhoneMinWidth);
}

Size fittedSize(const MobileViewportSpec& spec, const Rect& workArea) {
    const double maxW = std::max(workArea.width, kMinSide), maxH = std::max(workArea.height, kMinSide);
    const double a = aspectRatio(spec);
    double w = std::min(std::max(baseWidth(spec, a), kMinSide), maxW);
    double h = std::round(a * w);
    if (h > maxH) {
        h = maxH;
        // Policy 0 keeps the canvas shape by narrowing the window; other policies keep the width
        // and accept a flatter window. At aspect 2.164, 430 wide wants 931 high; with 800
        // available the width becomes 370.
        if (spec.heightOverflowPolicy == 0) w = std::min(std::max(std::round(maxH / a), kMinSide), maxW);
    }
    return Size{w, h};
}

Point fittedOrigin(const Rect& original, Size size, const Rect& workArea) {
    const double left = workArea.x, right = workArea.x + workArea.width;
    const double top = workArea.y, bottom = workArea.y + workArea.height;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A window wider than the work area therefore starts at its left edge and runs over
    // on the right.
    const double x = std::clamp(midX(original) - size.width / 2, left, std::max(left, right - size.width));
    const double y = std::clamp(original.y, top, std::max(top, bottom - size.height));
    return Point{std::round(x), std::round(y)};
}

std::optional<Size> minimumWidthCorrection(const MobileViewportSpec& spec, Size asked, Size actual,
                                           const Rect& workArea) {
    if (spec.heightOverflowPolicy != 0 || actual.width <= asked.width + kWiderThanAskedSlack) return std::nullopt;
    const double maxH = std::max(workArea.height, kMinSide);
    // At aspect 2.164, a window asked for 430 by 931 that came out 460 wide gets height 995, if
    // the work area is that high.
    const double h2 = std::min(std::round(aspectRatio(spec) * actual.width), maxH);
    if (h2 <= actual.height + kTallerSlack) return std::nullopt;
    return Size{actual.width, h2};
}

Rect workAreaFor(const Rect& window, const std::vector<platform::ScreenInfo>& screens, const Rect& mainBounds) {
    if (screens.empty()) {
        const Rect area{mainBounds.x, mainBounds.y + kFallbackTopBar, mainBounds.width,
                        std::max(mainBounds.height - kFallbackChrome, kFallbackMinHeight)};
        return inset(area, kWorkAreaInset);
    }
    const double cx = midX(window), cy = midY(window);
    const platform::ScreenInfo* best = nullptr;
    // Starts below zero so that a screen with score 0 is still taken and `best` is set for a
    // window lying off every screen.
    double bestScore = -1;
    for (const platform::ScreenInfo& s : screens) {
        const Rect frame{s.x, s.y, s.width, s.height};
        const Rect overlap = platform::intersect(frame, window);
        double score = overlap.width * overlap.height;
        if (contains(frame, cx, cy)) score += kCentreBonus;
        // Strictly greater, so the earlier screen wins a tie.
        if (score > bestScore) bestScore = score, best = &s;
    }
    return inset(Rect{best->workX, best->workY, best->workWidth, best->workHeight}, kWorkAreaInset);
}

Point restoreOrigin(const Rect& original, const std::vector<Rect>& physicalDisplays, const Rect& mainDisplay) {
    const double cx = midX(original), cy = midY(original);
    const bool onADisplay = physicalDisplays.empty() || std::ranges::any_of(physicalDisplays, [&](const Rect& d) {
                                return contains(d, cx, cy);
                            });
    if (onADisplay) return Point{original.x, original.y};
    // The margins are minimum offsets: a window too large for the main display still has its
    // top-left corner 40 and 48 inside it.
    return Point{mainDisplay.x + std::max((mainDisplay.width - original.width) * 0.5, kMarginX),
                 mainDisplay.y + std::max((mainDisplay.height - original.height) * 0.5, kMarginY)};
}

// One side is enough, and exactly 28 is still tolerated; matchesLeftBehind instead needs both
// sides close.
bool isManualResize(Size placed, Size now) {
    return std::abs(now.width - placed.width) > kManualResizeSlack ||
           std::abs(now.height - placed.height) > kManualResizeSlack;
}

bool matchesLeftBehind(Size placed, Size now) {
    return std::abs(now.width - placed.width) < kLeftBehindSlack &&
           std::abs(now.height - placed.height) < kLeftBehindSlack;
}

bool keepsPlacedGeometry(const MobileViewportSpec& spec, const std::optional<MobileViewportSpec>& previous,
                         bool hasPlacedGeometry) {
    // Without a previous request for the same window the answer is no, so a first fit is always
    // laid out.
    return previous && previous->targetWindowID == spec.targetWindowID &&
           std::abs(previous->canvasWidthPt - spec.canvasWidthPt) < kCanvasChangeSlack &&
           std::abs(previous->canvasHeightPt - spec.canvasHeightPt) < kCanvasChangeSlack &&
           previous->preferredBaseWidth == spec.preferredBaseWidth &&
           previous->heightOverflowPolicy == spec.heightOverflowPolicy && hasPlacedGeometry;
}

ZoomPresses zoomPresses(int steps) {
    if (steps == 0) return {};
    // Steps beyond the limit are dropped, not carried over: -15 gives key 27 with 12 presses.
    return ZoomPresses{static_cast<std::uint16_t>(steps > 0 ? 24 : 27), std::min(std::abs(steps), kMaxZoomPresses)};
}

}  // namespace quorvi::app::viewport

/*
 * Answers questions about other processes' windows from window server snapshots and passes raise,
 * focus, close and full-screen requests to the window control. Nothing is kept between calls: each
 * query reads the server again, so an Element held by a caller can be out of date when it is used.
 * Lookups by process go through windows(), which admits managed windows only. The bounds and
 * on-screen queries go to the server directly and do not ask whether a window is managed.
 */
#include "app/sharing/AXWindowLookup.hpp"

#include <cmath>

namespace quorvi::app::sharing {
namespace {

constexpr double kFrameMatchPoints = 3;
constexpr double kStandardMinWidth = 460, kStandardMinHeight = 360;
constexpr double kOnScreenMinAlpha = 0.01;
constexpr std::uint32_t kNormalLayerLimit = 26;
constexpr double kNormalMinWidth = 140, kNormalMinHeight = 120;

bool near(const platform::Rect& a, const platform::Rect& b) {
    // The comparisons are strict: an x of 100 matches 102.9 but not 103.
    return std::abs(a.x - b.x) < kFrameMatchPoints && std::abs(a.y - b.y) < kFrameMatchPoints &&
           std::abs(a.width - b.width) < kFrameMatchPoints && std::abs(a.height - b.height) < kFrameMatchPoints;
}

// An alpha of exactly 0.01 does not pass.
bool visibleEnough(const platform::WindowInfo& w) { return !w.alpha || *w.alpha > kOnScreenMinAlpha; }

}  // namespace

AXWindowLookup::AXWindowLookup(platform::WindowServer& server, platform::WindowControl& control)
    : server_(server), control_(control) {}

std::vector<AXWindowLookup::Element> AXWindowLookup::windows(std::int32_t pid) {
    std::vector<Element> out;
    // Without this, pid 0 would match every managed window whose pid field is 0.
    if (pid <= 0) return out;
    // Keeps the snapshot's order, on which the callers that take the first match as the frontmost
    // window rely.
    for (auto& w : server_.snapshot())
        if (w.managed && w.pid == pid) out.push_back(std::move(w));
    return out;
}

std::vector<AXWindowLookup::Element> AXWindowLookup::allWindows(std::int32_t pid) { return windows(pid); }

std::optional<platform::Rect> AXWindowLookup::frame(const Element& e) { return e.bounds; }

std::optional<AXWindowLookup::Element> AXWindowLookup::find(std::int32_t pid, std::uint32_t windowID,
                                                            const std::optional<platform::Rect>& frame) {
    const auto candidates = allWindows(pid);
    // The number is tried on the whole list before any frame, so a window further back with the
    // right number wins over one in front that merely has the right frame.
    if (windowID != 0)
        for (const auto& c : candidates)
            if (c.id == windowID) return c;
    if (frame)
        for (const auto& c : candidates)
            if (near(c.bounds, *frame)) return c;
    return std::nullopt;
}

void AXWindowLookup::raise(const Element& e) {
    control_.raise(e.id);
    control_.activate(e.id);
}

bool AXWindowLookup::hasDialogOrWindowControls(const Element& e) {
    return e.type == platform::WindowType::dialog || e.allowed.close || e.allowed.minimize ||
           (e.allowed.maximizeHorz && e.allowed.maximizeVert);
}

bool AXWindowLookup::isStandardOrDialogWindow(const Element& e) {
    // Controls waive the size test: a closable window of 200 x 100 passes here, while one without
    // controls needs both minimums, so 460 x 359 fails.
    if (hasDialogOrWindowControls(e)) return true;
    const bool standard = e.managed && (e.type == platform::WindowType::normal || e.type == platform::WindowType::none);
    if (!standard) return false;
    return e.bounds.width >= kStandardMinWidth && e.bounds.height >= kStandardMinHeight;
}

std::optional<std::uint32_t> AXWindowLookup::windowID(const Element& e) {
    if (e.id == 0) return std::nullopt;
    return e.id;
}

std::optional<std::string> AXWindowLookup::title(const Element& e) { return e.title; }

std::optional<std::uint32_t> AXWindowLookup::focusedWindowID(std::int32_t pid) {
    const auto active = control_.focusedWindow();
    if (!active) return std::nullopt;
    // The active window may belong to any process; finding it in this process's list is what
    // proves ownership.
    for (const auto& w : windows(pid))
        if (w.id == *active) return w.id;
    return std::nullopt;
}

std::optional<std::uint32_t> AXWindowLookup::focusedOrMainWindowID(std::int32_t pid) {
    const auto active = control_.focusedWindow();
    const auto own = windows(pid);
    if (active)
        for (const auto& w : own)
            if (w.id == *active) return w.id;
    // Also reached when another process is active. Windows that are not viewable are passed over.
    for (const auto& w : own)
        if (w.viewable) return w.id;
    return std::nullopt;
}

void AXWindowLookup::activateProcess(std::int32_t pid, std::uint32_t windowID) {
    const auto own = windows(pid);
    for (const auto& w : own)
        if (windowID != 0 && w.id == windowID) {
            control_.activate(w.id);
            return;
        }
    // Reached for number 0 or one that is not this process's. Viewability is not asked, so the
    // front entry may be a minimised window; a process without windows is left alone.
    if (!own.empty()) control_.activate(own.front().id);
}

bool AXWindowLookup::pressCloseButton(const Element& e) {
    if (!e.allowed.close) return false;
    return control_.close(e.id);
}

std::optional<platform::Rect> AXWindowLookup::cgBounds(std::uint32_t windowID) {
    if (windowID == 0) return std::nullopt;
    platform::SnapshotOptions options;
    options.onlyWindow = windowID;
    const auto list = server_.snapshot(options);
    if (list.empty()) return std::nullopt;
    return list.front().bounds;
}

bool AXWindowLookup::isWindowOnScreen(std::uint32_t windowID) {
    if (windowID == 0) return false;
    platform::SnapshotOptions options;
    options.onScreenOnly = true;
    options.onlyWindow = windowID;
    const auto list = server_.snapshot(options);
    return !list.empty() && visibleEnough(list.front());
}

bool AXWindowLookup::hasOtherNormalOnScreenWindow(std::int32_t pid, std::uint32_t excluding) {
    if (pid == 0) return false;
    platform::SnapshotOptions options;
    options.onScreenOnly = true;
    options.excludeDesktopElements = true;
    for (const auto& w : server_.snapshot(options)) {
        if (w.pid != pid || w.id == 0 || w.id == excluding || !visibleEnough(w)) continue;
        // The cast lets one comparison check both ends: layers 0 to 25 pass, 26 does not, and a
        // negative layer such as -1 wraps to a huge number and is skipped.
        if (static_cast<std::uint32_t>(w.layer) >= kNormalLayerLimit) continue;
        if (w.bounds.width >= kNormalMinWidth && w.bounds.height >= kNormalMinHeight) return true;
    }
    return false;
}

}  // namespace quorvi::app::sharing

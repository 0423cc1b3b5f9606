/*
 * Keeps a virtual display, moves shared windows onto it and brings them back to the main display.
 * A move needs a ready display and records where the window came from; tearing the display down
 * uses those records, then sweeps up windows left on no monitor. Restoring then runs twice, once
 * while the display is there and once after waiting for the server to drop it. Waits between these
 * steps are timer tasks, while a single move or resize may block briefly until its frame can be
 * read back. The records, the known process ids and the display id are the state these steps
 * share.
 */
#include "app/capture/VirtualDisplayManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

namespace quorvi::app {
namespace {

using platform::Point;
using platform::Rect;
using namespace std::chrono_literals;

constexpr double kTolerance = 2;
// The part of the display windows are placed in: clear of its edges, the title bar below the top.
constexpr double kUsableSide = 16, kUsableTop = 40, kUsableBottom = 16;
// The cascade of windows moved onto the display, and of an original frame made up for a window
// found there.
constexpr double kCascadeX = 44, kCascadeY = 20, kCascadeStep = 28;
constexpr double kHomeX = 120, kHomeY = 100, kHomeStep = 32;
// After eight windows the cascade starts over, so with a step of 28 the offset stays between 0 and
// 196.
constexpr std::size_t kCascadeLength = 8;
// Where windows come back on the main display.
constexpr double kSafeSide = 20, kSafeTop = 40, kSafeBottom = 20;
// What the sweep after a destroy takes for a window left on no monitor, and what it brings back.
constexpr double kStrandedMinWidth = 120, kStrandedMinHeight = 100;
constexpr double kSweptMinWidth = 100, kSweptMinHeight = 80;
constexpr Duration kReadyPoll = 50ms;
constexpr Duration kGonePoll = 50ms;
// Twelve polls 50 ms apart wait about 600 ms at most for the display to go.
constexpr int kGonePolls = 12;
constexpr Duration kSettleBeforeSecondRestore = 120ms;
// How long a move or resize is awaited before its frame is read back as it is.
constexpr auto kApplyWait = 300ms;
constexpr auto kApplyPoll = 2ms;

Rect grown(const Rect& r, double by) { return Rect{r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The right and bottom edges are excluded, so a point on the border of two adjoining displays
// belongs to just one.
bool contains(const Rect& r, const Point& p) {
    return p.x >= r.x && p.y >= r.y && p.x < r.x + r.width && p.y < r.y + r.height;
}

Point centre(const Rect& r) { return Point{r.x + r.width / 2, r.y + r.height / 2}; }

bool near(const Rect& a, const Rect& b) {
    return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1 && std::abs(a.width - b.width) < 1 &&
           std::abs(a.height - b.height) < 1;
}

// The applications whose helper processes open windows of their own outside the process tree of
// the shared one.
bool isHelperSpawningApp(const std::string& appId) {
    std::string lower = appId;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return appId == "com.tencent.xinWeChat" || appId.starts_with("com.tencent.xinWeChat.") ||
           lower.find("wechatappex") != std::string::npos;
}

// A coordinate moved so that `extent` from it ends by `high`, but never before `low`.
double clampInto(double value, double low, double high, double extent) {
    // With low 20, high 1900 and extent 800, a value of 1500 becomes 1100. An extent of 2000 does
    // not fit, and the result is 20: the near edge stays in view and the far one runs over.
    return std::min(std::max(low, high - extent), std::max(low, value));
}

}  // namespace

VirtualDisplayManager::VirtualDisplayManager(Services services)
    : s_(services), lookup_(services.windows, services.control) {}

VirtualDisplayManager::~VirtualDisplayManager() = default;

void VirtualDisplayManager::after(Duration delay, std::function<void()> step) {
    const std::uint64_t id = nextTask_++;
    tasks_[id] = s_.timers.after(delay, [this, id, step = std::move(step)] {
        // The entry leaves `tasks_` before the step runs, so a step that schedules another task
        // works on a map without it.
        auto keep = std::move(tasks_[id]);
        tasks_.erase(id);
        keep.detach();
        step();
    });
}

bool VirtualDisplayManager::ensureVirtualDisplay() {
    if (created_ && displayID_ != 0) return true;
    if (s_.display == nullptr) return false;
    const auto id = s_.display->create();
    if (!id || *id == 0) return false;
    created_ = true;
    const std::uint32_t previous = displayID_;
    displayID_ = *id;
    if (previous != displayID_ && onDisplayIDChanged_) onDisplayIDChanged_(displayID_);
    return true;
}

bool VirtualDisplayManager::isReady() {
    if (displayID_ == 0 || s_.display == nullptr || !s_.display->ready()) return false;
    const auto bounds = s_.display->bounds();
    return bounds && bounds->width > 0 && bounds->height > 0;
}

void VirtualDisplayManager::ensureVirtualDisplayReady(double timeoutSeconds, std::function<void(bool ready)> done) {
    if (!ensureVirtualDisplay()) {
        if (done) done(false);
        return;
    }
    // A negative timeout counts as 0: the state is checked once and `done` runs before this
    // returns.
    const auto timeout = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    pollReady(s_.timers.now() + timeout, std::move(done));
}

void VirtualDisplayManager::pollReady(SteadyTime deadline, std::function<void(bool)> done) {
    // The deadline is tested only at polls, so a 120 ms timeout checks at about 0, 50, 100 and 150
    // ms. The last check reports the state at that moment, not failure outright.
    if (isReady() || s_.timers.now() >= deadline) {
        if (done) done(isReady());
        return;
    }
    after(kReadyPoll, [this, deadline, done = std::move(done)]() mutable { pollReady(deadline, std::move(done)); });
}

bool VirtualDisplayManager::isWindowOnVirtualDisplay(const Rect& frame) {
    if (!isReady()) return false;
    const auto v = s_.display->bounds();
    return v && contains(grown(*v, kTolerance), frame);
}

std::optional<Rect> VirtualDisplayManager::frameOf(std::uint32_t window) {
    for (const auto& w : s_.windows.snapshot(platform::SnapshotOptions{.onlyWindow = window}))
        if (w.id == window) return w.bounds;
    return std::nullopt;
}

// Asks for a frame and returns the one the window really has, which callers use for further
// placement. It blocks the calling thread for up to about 300 ms; a refused request returns the
// present frame at once, and a vanished window returns nothing.
std::optional<Rect> VirtualDisplayManager::apply(std::uint32_t window, const Rect& asked) {
    if (!s_.control.moveResize(window, asked)) return frameOf(window);
    // The window manager carries requests out in its own time: the frame is read back once it
    // shows the request, or as it is after a short while (a window that keeps a size of its own).
    const auto giveUp = std::chrono::steady_clock::now() + kApplyWait;
    for (;;) {
        const auto frame = frameOf(window);
        if (!frame || near(*frame, asked) || std::chrono::steady_clock::now() >= giveUp) return frame;
        std::this_thread::sleep_for(kApplyPoll);
    }
}

// The virtual display is passed over even when it is flagged as main. With no other screen the
// result is a default rectangle, so callers get no error.
Rect VirtualDisplayManager::mainDisplay() {
    const auto screens = s_.screens.activeScreens();
    for (const auto& s : screens)
        if (s.main && s.name != platform::kVirtualDisplayName) return Rect{s.x, s.y, s.width, s.height};
    for (const auto& s : screens)
        if (s.name != platform::kVirtualDisplayName) return Rect{s.x, s.y, s.width, s.height};
    return Rect{};
}

std::vector<Rect> VirtualDisplayManager::physicalDisplayBounds() {
    std::vector<Rect> out;
    for (const Rect& r : platform::physicalDisplayBounds(s_.screens.activeScreens(), displayID_))
        if (r.width > 0 && r.height > 0) out.push_back(r);
    if (out.empty()) out.push_back(mainDisplay());
    return out;
}

bool VirtualDisplayManager::moveWindowToVirtualDisplay(std::int32_t pid, std::uint32_t windowID,
                                                       const Rect& currentFrame) {
    if (!isReady()) return false;
    const auto bounds = s_.display->bounds();
    if (!bounds) return false;
    const Rect v = *bounds;
    const Rect m = mainDisplay();
    knownSharedPIDs_.insert(pid);

    const Rect there = grown(v, kTolerance);
    // A window already there is not moved. If it has no record, a home on the main display is made
    // up for it: with two windows recorded the offset is 64, giving 184 and 164 from the corner.
    if (contains(there, currentFrame)) {
        if (!movedWindows_.contains(windowID)) {
            const double d = kHomeStep * static_cast<double>(movedWindows_.size() % kCascadeLength);
            movedWindows_[windowID] = MovedWindow{
                pid, Rect{m.x + kHomeX + d, m.y + kHomeY + d, currentFrame.width, currentFrame.height},
                Point{currentFrame.x, currentFrame.y}};
        }
        return true;
    }

    const auto element = lookup_.find(pid, windowID, currentFrame);
    if (!element) return false;
    const Rect a{v.x + kUsableSide, v.y + kUsableTop, v.width - 2 * kUsableSide, v.height - kUsableTop - kUsableBottom};
    double width = currentFrame.width, height = currentFrame.height;
    // Shrinking comes before placing, and the size is read back, since a window may refuse to get
    // as small as asked and the position depends on the real size.
    if (width > a.width || height > a.height) {
        const Rect smaller{element->bounds.x, element->bounds.y, std::min(a.width, width), std::min(a.height, height)};
        if (const auto read = apply(element->id, smaller)) {
            width = read->width;
            height = read->height;
        }
    }

    Point origin;
    const auto own = movedWindows_.find(windowID);
    const auto sibling = std::ranges::find_if(movedWindows_, [&](const auto& entry) {
        return entry.first != windowID && entry.second.pid == pid;
    });
    // Windows of one process keep their arrangement. If a sibling from x 100 was placed at 60, a
    // window from 300 goes to 260, before the limits below. A window moved before uses its
    // recorded original frame, as its current one may already be the result of a move.
    if (sibling != movedWindows_.end()) {
        const Rect& source = own != movedWindows_.end() ? own->second.originalFrame : currentFrame;
        origin = Point{sibling->second.placedOrigin.x + (source.x - sibling->second.originalFrame.x),
                       sibling->second.placedOrigin.y + (source.y - sibling->second.originalFrame.y)};
    } else {
        const double e = kCascadeStep * static_cast<double>(movedWindows_.size() % kCascadeLength);
        origin = Point{a.x + kCascadeX + e, a.y + kCascadeY + e};
    }
    // The far edge has the last word: a window still larger than the area is aligned to its right
    // and bottom edges and runs over at the left and top.
    const double x = std::min(a.x + a.width - width, std::max(origin.x, a.x));
    const double y = std::min(a.y + a.height - height, std::max(origin.y, a.y));
    const Rect asked{x, y, width, height};
    const auto read = apply(element->id, asked);
    const bool ready = isReady();
    const Rect placed = read && ready && contains(there, *read) ? *read : asked;

    // Only the first move records the original frame; a repeat updates the placed origin alone, or
    // the window would later be restored to a spot it was only given in between.
    if (own == movedWindows_.end())
        movedWindows_[windowID] = MovedWindow{pid, currentFrame, Point{placed.x, placed.y}};
    else
        own->second.placedOrigin = Point{placed.x, placed.y};
    return ready && contains(there, placed);
}

void VirtualDisplayManager::destroyVirtualDisplay() {
    const std::uint32_t oldID = displayID_;
    Records old = std::exchange(movedWindows_, {});
    const std::set<std::int32_t> pids = knownSharedPIDs_;
    mobileViewportActive_ = false;
    // The first restore needs the display's bounds to tell which windows are on it, so it runs
    // before the display is destroyed and its id cleared.
    restore(old, pids, oldID);
    if (created_ && s_.display != nullptr) s_.display->destroy();
    created_ = false;
    displayID_ = 0;
    if (oldID != 0 && onDisplayIDChanged_) onDisplayIDChanged_(0);
    scheduleSecondRestore(std::move(old), pids, oldID, kGonePolls);
}

void VirtualDisplayManager::restoreWindows() { restore(std::exchange(movedWindows_, {}), knownSharedPIDs_, displayID_); }

bool VirtualDisplayManager::removeLeftover() {
    // Applies only to a display this object does not hold as created. There are no records for it,
    // so the restore works as a sweep alone.
    if (s_.display == nullptr || created_ || !s_.display->bounds()) return false;
    // The windows on it come back while it is there (the window manager would otherwise push them
    // to the edge of the shrunk root), those it places by the old monitors meanwhile after it went.
    const std::uint32_t leftover = s_.display->id();
    restore({}, {}, leftover);
    if (!s_.display->destroy()) return false;
    scheduleSecondRestore({}, {}, leftover, kGonePolls);
    return true;
}

void VirtualDisplayManager::scheduleSecondRestore(Records records, std::set<std::int32_t> pids,
                                                  std::uint32_t virtualDisplayID, int pollsLeft) {
    after(kGonePoll, [this, records = std::move(records), pids = std::move(pids), virtualDisplayID,
                      pollsLeft]() mutable {
        // Waits while the server still lists the display it was told to remove.
        const bool stillThere = virtualDisplayID != 0 && s_.display != nullptr && s_.display->bounds();
        if (pollsLeft > 1 && stillThere) {
            scheduleSecondRestore(std::move(records), std::move(pids), virtualDisplayID, pollsLeft - 1);
            return;
        }
        after(kSettleBeforeSecondRestore, [this, records = std::move(records), pids = std::move(pids),
                                           virtualDisplayID] { restore(records, pids, virtualDisplayID); });
    });
}

// Works in two passes: recorded windows are put back first, then stranded windows of the gathered
// processes are collected on the main display. It changes no records, so it can run again with the
// same ones.
void VirtualDisplayManager::restore(const Records& records, const std::set<std::int32_t>& extraPIDs,
                                    std::uint32_t virtualDisplayID) {
    const Rect m = mainDisplay();
    const Rect safe{m.x + kSafeSide, m.y + kSafeTop, m.width - 2 * kSafeSide, m.height - kSafeTop - kSafeBottom};
    std::vector<Rect> physical;
    for (const Rect& r : platform::physicalDisplayBounds(s_.screens.activeScreens(), virtualDisplayID))
        if (r.width > 0 && r.height > 0) physical.push_back(r);
    if (physical.empty()) physical.push_back(m);
    std::optional<Rect> virtualBounds;
    if (virtualDisplayID != 0 && s_.display != nullptr)
        if (const auto v = s_.display->bounds(); v && v->width > 0 && v->height > 0) virtualBounds = v;
    const auto place = [&](double width, double height, Point target) {
        return Rect{clampInto(target.x, safe.x, safe.x + safe.width, width),
                    clampInto(target.y, safe.y, safe.y + safe.height, height), width, height};
    };

    const auto everything = s_.windows.snapshot();
    std::set<std::uint32_t> restored;
    for (const auto& [windowID, record] : records) {
        std::optional<Rect> current;
        for (const auto& w : everything)
            if (w.id == windowID) current = w.bounds;
        const auto element = lookup_.find(record.pid, windowID, current);
        if (!element) continue;
        const Rect& original = record.originalFrame;
        std::optional<Rect> read = element->bounds;
        // The size is put right first, at the present position, and the size then read back
        // decides how the window is fitted.
        if (current && (std::abs(current->width - original.width) > kTolerance ||
                        std::abs(current->height - original.height) > kTolerance))
            read = apply(element->id, Rect{current->x, current->y, original.width, original.height});
        const double width = read ? read->width : original.width;
        const double height = read ? read->height : original.height;
        // A window whose centre was on another monitor returns to the fixed spot on the main
        // display, not to that monitor.
        const Point target = contains(m, centre(original)) ? Point{original.x, original.y}
                                                           : Point{m.x + kHomeX, m.y + kHomeY};
        s_.control.moveResize(element->id, place(width, height, target));
        // The sweep compares element ids, so this notes the element's id and not the record's key.
        restored.insert(element->id);
    }

    std::set<std::int32_t> pids = extraPIDs;
    for (const auto& [windowID, record] : records) pids.insert(record.pid);
    // Helper processes are added by application, since following child processes from the shared
    // ones would not find them.
    for (const auto& w : everything)
        if (w.pid && isHelperSpawningApp(w.appId)) pids.insert(*w.pid);
    pids = platform::expandDescendantPIDs(pids, s_.processes.parentMap(), s_.selfPID);
    // A point is stranded on no physical monitor, or inside the virtual display while that still
    // has bounds. Once the display is gone, the first test decides alone.
    const auto stranded = [&](const Point& p) {
        return std::ranges::none_of(physical, [&](const Rect& r) { return contains(r, p); }) ||
               (virtualBounds && contains(*virtualBounds, p));
    };
    // One large stranded window brings its whole process into the sweep, where the lower limits
    // apply: beside a 300 x 200 window, a stranded one of 110 x 90 is moved too.
    for (const auto& w : everything)
        if (w.layer == 0 && w.pid && *w.pid >= 1 && *w.pid != s_.selfPID && w.bounds.width >= kStrandedMinWidth &&
            w.bounds.height >= kStrandedMinHeight && stranded(centre(w.bounds)))
            pids.insert(*w.pid);

    std::size_t moved = 0;
    for (const std::int32_t pid : pids)
        for (const auto& element : lookup_.allWindows(pid)) {
            if (restored.contains(element.id)) continue;
            const auto frame = sharing::AXWindowLookup::frame(element);
            if (!frame || frame->width < kSweptMinWidth || frame->height < kSweptMinHeight ||
                !stranded(centre(*frame)))
                continue;
            // Only windows moved here advance the cascade: the third is aimed 184 and 164 from the
            // main display's corner, then fitted into the safe area.
            const double d = kHomeStep * static_cast<double>(moved % kCascadeLength);
            s_.control.moveResize(element.id, place(frame->width, frame->height, Point{m.x + kHomeX + d, m.y + kHomeY + d}));
            ++moved;
        }
}

}  // namespace quorvi::app

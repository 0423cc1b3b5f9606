/*
 * Filters one cached window list into the snapshots a discovery pass takes, each with an integer
 * signature built from the windows it took in, so that two passes can be compared cheaply.
 * refresh() must run first: it fills the window list, the desktops and the running applications,
 * and the const methods answer from those members without asking the server again. The
 * accessibility pass does more than read: it asks for the focused window, brings minimised windows
 * back, and edits the caller's records through the reference in its book.
 */
#include "app/sharing/SharedWindowViews.hpp"

#include "app/sharing/HiddenWindowTracker.hpp"
#include "app/sharing/WindowClassification.hpp"

#include <cmath>
#include <limits>

namespace quorvi::app::sharing {
namespace {

constexpr double kMinAlpha = 0.01;
constexpr double kLayerZeroMinWidth = 140, kLayerZeroMinHeight = 120;
constexpr double kPopoverMinWidth = 42, kPopoverMinHeight = 22;
constexpr double kPopoverWideEnough = 50, kPopoverTallEnough = 36;
constexpr std::int32_t kTopNormalLayer = 25;
constexpr double kHiddenMinWidth = 200, kHiddenMinHeight = 180;
constexpr double kOpenMinWidth = 200, kOpenMinHeight = 180;
// Signatures carry memory in whole units of this size, so 4096 and 8191 bytes both enter as 1 and
// a change within one unit leaves the signature alone.
constexpr std::int64_t kMemoryUnit = 4096;

// An absent alpha counts as opaque. The negated comparison makes exactly 0.01 transparent, and a
// NaN too.
bool transparent(const platform::WindowInfo& w) { return w.alpha && !(*w.alpha > kMinAlpha); }

// Needed beside acceptedSize(), which does not look at the position and would let an infinite
// width or height through.
bool finiteRect(const platform::Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Truncated toward zero; a value no integer holds enters as 0.
std::int64_t integral(double v) {
    // Just under 2^63 (about 9.22e18): casting a double that std::int64_t cannot hold is undefined
    // behaviour, so such values are caught before the cast.
    constexpr double kLimit = 9.0e18;
    if (!std::isfinite(v) || v > kLimit || v < -kLimit) return 0;
    return static_cast<std::int64_t>(v);
}

void appendFrame(Signature& s, const platform::Rect& r) {
    s.push_back(integral(r.x));
    s.push_back(integral(r.y));
    s.push_back(integral(r.width));
    s.push_back(integral(r.height));
}

// Layer 0 needs 140 by 120. Elsewhere 42 by 22 is the floor and one side must also be large
// enough: 45 by 30 is neither 50 wide nor 36 tall and fails, whereas 60 by 22 and 45 by 40 pass.
bool acceptedSize(std::int32_t layer, const platform::Rect& r) {
    if (layer == 0) return r.width >= kLayerZeroMinWidth && r.height >= kLayerZeroMinHeight;
    return r.width >= kPopoverMinWidth && r.height >= kPopoverMinHeight &&
           (r.width >= kPopoverWideEnough || r.height >= kPopoverTallEnough);
}

}  // namespace

SharedWindowViews::SharedWindowViews(platform::WindowServer& server, platform::WindowControl& control,
                                     WindowOwnerFilter& owners)
    : server_(server), control_(control), owners_(owners), lookup_(server, control), spaces_(server) {}

void SharedWindowViews::refresh(const std::vector<platform::DesktopEntry>& entries, const std::string& locale) {
    owners_.forget();
    platform::SnapshotOptions options;
    options.excludeDesktopElements = true;
    windows_ = server_.snapshot(options);
    std::erase_if(windows_, [&](const platform::WindowInfo& w) { return !owners_.admits(w.pid); });
    desktops_ = server_.desktops();
    // Cleared first, so that a failed desktop read leaves no snapshot of the earlier refresh
    // behind; the all-desktops view then offers no candidates.
    spaceSnapshot_.reset();
    if (desktops_) spaceSnapshot_ = CGSWindowSpaceInspector::snapshotOf(*desktops_);
    running_ = platform::runningApplications(windows_, entries, locale);
}

// Points into running_, so the result holds only until the next refresh(). Null when no running
// application has that pid.
const platform::RunningApplication* SharedWindowViews::applicationOf(std::int32_t pid) const {
    for (const auto& a : running_)
        if (a.pid == pid) return &a;
    return nullptr;
}

std::vector<ShareableWindow> SharedWindowViews::shareableWindows(bool onScreenOnly) const {
    std::vector<ShareableWindow> out;
    for (const auto& w : windows_) {
        if (w.id == 0 || (onScreenOnly && !w.viewable)) continue;
        ShareableWindow s{w, std::nullopt};
        if (w.pid)
            if (const auto* app = applicationOf(*w.pid)) s.owner = OwningApplication{app->bundleId, app->pid, app->name};
        out.push_back(std::move(s));
    }
    return out;
}

std::map<std::uint32_t, int> SharedWindowViews::normalWindowZOrder() const {
    std::vector<platform::WindowInfo> onScreen;
    for (const auto& w : windows_)
        if (w.viewable) onScreen.push_back(w);
    return currentNormalWindowZOrder(onScreen);
}

// std::hash promises equal results only within one run of the program, so signatures must not be
// stored and compared across runs.
std::int64_t SharedWindowViews::titleHash(const std::string& title) {
    return static_cast<std::int64_t>(std::hash<std::string>{}(title));
}

OnScreenWindowSnapshot SharedWindowViews::currentOnScreenWindowSnapshot() const {
    OnScreenWindowSnapshot out;
    for (const auto& w : windows_) {
        if (!w.viewable || transparent(w)) continue;
        if (w.layer < 0 || w.layer >= kMaxCapturablePopoverLayer) continue;
        if (!finiteRect(w.bounds) || !acceptedSize(w.layer, w.bounds) || w.id == 0) continue;
        out.visibleIDs.insert(w.id);
        // Seven numbers per window, in list order, so restacking two windows changes the signature
        // even when neither moved.
        out.signature.push_back(w.id);
        out.signature.push_back(w.layer);
        appendFrame(out.signature, w.bounds);
        out.signature.push_back(titleHash(w.title));
    }
    return out;
}

CGAllSpacesSnapshot SharedWindowViews::snapshotSharedCGAllSpacesWindows(const PidBundleMap& pidToSharedBundle,
                                                                        const WindowIDSet& visibleOnScreenIDs) const {
    CGAllSpacesSnapshot out;
    for (const auto& w : windows_) {
        if (w.id == 0 || !w.pid || *w.pid <= 1) continue;
        // No memory figure on X11: memoryUsageByID stays empty and signatures carry 0.
        constexpr std::int64_t memory = 0;
        if (transparent(w)) continue;
        // Taken before the shared-application test, so the set also holds windows of applications
        // that are not shared; the later tests narrow down the candidates, not this set.
        out.allWindowIDs.insert(w.id);
        const auto mapped = pidToSharedBundle.find(*w.pid);
        if (mapped == pidToSharedBundle.end()) continue;
        if (visibleOnScreenIDs.contains(w.id)) continue;
        if (w.layer < 0 || w.layer > kTopNormalLayer) continue;
        if (!(w.bounds.width >= kHiddenMinWidth) || !(w.bounds.height >= kHiddenMinHeight)) continue;
        if (const auto* app = applicationOf(*w.pid); app && app->hidden) continue;
        if (!spaceSnapshot_ || !desktops_) continue;
        const auto spaces = CGSWindowSpaceInspector::spaceIDsOf(w, *desktops_);
        if (spaces.empty()) continue;
        const auto meets = [&](const std::set<std::uint64_t>& group) {
            for (const auto id : spaces)
                if (group.contains(id)) return true;
            return false;
        };
        CGAllSpacesWindowCandidate c{w.id, *w.pid, mapped->second, w.bounds, false};
        // Tested before the current desktop: a window that sits on both a current and another
        // desktop goes to the off-space list only.
        if (meets(spaceSnapshot_->otherSpaceIDs)) {
            c.isFullScreenSpaceOnly = true;
            // One ordinary desktop clears the flag: with spaces 3 and 5 and only 5 full-screen it
            // ends false. An empty set, which would leave it true, was skipped above.
            for (const auto id : spaces) c.isFullScreenSpaceOnly &= spaceSnapshot_->fullScreenSpaceIDs.contains(id);
            out.offSpaceIDs.insert(w.id);
            out.offSpaceCandidates.push_back(c);
            out.signature.push_back(w.id);
            out.signature.push_back(w.layer);
            appendFrame(out.signature, w.bounds);
            out.signature.push_back(titleHash(w.title));
            out.signature.push_back(memory / kMemoryUnit);
        } else if (meets(spaceSnapshot_->currentSpaceIDs)) {
            out.currentSpaceCandidates.push_back(c);
            out.signature.push_back(w.id);
            appendFrame(out.signature, w.bounds);
            out.signature.push_back(titleHash(w.title));
            out.signature.push_back(memory / kMemoryUnit);
        }
    }
    return out;
}

// The active window wins when it is a managed window of this process, even if it is not viewable.
// Otherwise the frontmost viewable managed window is taken, as the list runs front to back.
std::optional<std::uint32_t> SharedWindowViews::focusedOrMainWindowID(std::int32_t pid,
                                                                      std::optional<std::uint32_t> active) const {
    std::optional<std::uint32_t> firstViewable;
    for (const auto& w : windows_) {
        if (!w.managed || w.pid != pid) continue;
        if (active && w.id == *active) return w.id;
        if (!firstViewable && w.viewable) firstViewable = w.id;
    }
    return firstViewable;
}

OpenAXWindowsSnapshot SharedWindowViews::snapshotOpenSharedAXWindows(
    const PidBundleMap& pidToSharedBundle, const MemoryUsageMap& memoryUsageByID, bool trusted,
    MinimizedWindowBook book, const std::function<void(const std::string&)>& log) {
    OpenAXWindowsSnapshot out;
    // Returns before the pruning at the end, so the minimised records survive a pass without
    // permission or without shared processes.
    if (!trusted || pidToSharedBundle.empty()) return out;

    // The outer optional tells whether the question was asked, the inner one whether a window has
    // the focus, so an answer of none is remembered too.
    std::optional<std::optional<std::uint32_t>> active;  // the focused window, asked once
    std::set<std::uint32_t> seen;
    std::uint32_t syntheticCount = 0;

    const auto addOpen = [&](const platform::WindowInfo& e, std::int32_t pid, const std::string& bundle) {
        const auto number = AXWindowLookup::windowID(e);
        const auto frame = AXWindowLookup::frame(e);
        if (!number || !frame || !(frame->width >= kOpenMinWidth) || !(frame->height >= kOpenMinHeight)) return;
        const bool standard = AXWindowLookup::isStandardOrDialogWindow(e);
        if (standard) out.standardIDs.insert(*number);
        if (!out.openIDs.insert(*number).second) return;
        out.items.push_back(OpenAXWindowItem{*number, pid, bundle, e, *frame, standard});
        out.signature.push_back(*number);
        appendFrame(out.signature, *frame);
        out.signature.push_back(standard ? 1 : 0);
    };

    for (const auto& [pid, bundle] : pidToSharedBundle) {
        if (!owners_.admits(pid)) continue;
        const auto* app = applicationOf(pid);
        if (app && app->hidden) continue;
        const std::string appName = app ? trimmedTitle(app->name) : std::string{};
        const auto primary = book.primaryWindowByBundle.find(bundle);
        const auto clicks = book.contentClickSeqByBundle.find(bundle);
        const std::uint64_t clickCount = clicks == book.contentClickSeqByBundle.end() ? 0 : clicks->second;
        std::optional<std::optional<std::uint32_t>> focused;  // asked once per process
        const auto focusedOfProcess = [&]() -> std::optional<std::uint32_t> {
            if (!focused) {
                if (!active) active = control_.focusedWindow();
                focused = focusedOrMainWindowID(pid, *active);
            }
            return *focused;
        };

        for (const auto& e : windows_) {
            if (!e.managed || e.pid != pid) continue;
            if (!AXWindowLookup::isMinimized(e)) {
                addOpen(e, pid, bundle);
                continue;
            }
            const auto number = AXWindowLookup::windowID(e);
            // A window without a number gets a key counted up from the base, starting at base + 1
            // in each pass, so its record is found again while such windows come in the same
            // order.
            const std::uint32_t key = number ? *number : kSyntheticMinimizedKeyBase + ++syntheticCount;
            MinimizedObservation now;
            now.windowNumber = number;
            now.frame = AXWindowLookup::frame(e).value_or(platform::Rect{});
            now.title = AXWindowLookup::title(e).value_or(std::string{});
            if (number)
                if (const auto m = memoryUsageByID.find(*number); m != memoryUsageByID.end()) now.memoryUsage = m->second;
            now.appName = appName;

            const auto recorded = book.minimizedWindows.find(key);
            const auto keepMinimized = [&] {
                seen.insert(key);
                // Negated to keep a minimised window apart from an open one, which enters with its
                // positive number; the cast to 64 bits comes first because the key is unsigned.
                out.signature.push_back(-static_cast<std::int64_t>(key));
                out.signature.push_back(titleHash(now.title));
                out.signature.push_back(now.memoryUsage / kMemoryUnit);
            };
            if (recorded == book.minimizedWindows.end()) {
                // First sight only takes a baseline, the counters included; the return test needs
                // an earlier record to compare with and so runs from the next pass on.
                book.minimizedWindows[key] = MinimizedWindowState{bundle,         now.frame,           now.title,
                                                                  now.memoryUsage, book.interactionSeq, clickCount};
                keepMinimized();
                continue;
            }
            MinimizedContext context;
            context.interactionSeq = book.interactionSeq;
            context.contentClickCount = clickCount;
            if (primary != book.primaryWindowByBundle.end()) context.primaryWindowID = primary->second;
            context.focusedOrMainWindowID = focusedOfProcess;
            const auto verdict = minimizedWindowReturns(recorded->second, now, context);
            if (!verdict.restore) {
                // The record otherwise keeps its first-sight values; a memory figure that was
                // unknown then (0) is filled in once, when one is available.
                if (now.memoryUsage > 0 && recorded->second.lastMemoryUsage == 0)
                    recorded->second.lastMemoryUsage = now.memoryUsage;
                keepMinimized();
                continue;
            }
            // Brings the application forward and the window back; each step whatever the last gave.
            lookup_.activateProcess(pid, number.value_or(0));
            lookup_.raise(e);
            book.minimizedWindows.erase(recorded);
            if (log)
                log("unminimized re-presented singleton window win=" + std::to_string(number.value_or(0)) +
                    " pid=" + std::to_string(pid) + " previewClick=" + (verdict.previewClick ? "true" : "false"));
            out.unminimizedAny = true;
            // Joins the open windows in this same pass, with the frame from the list read before
            // the window was raised.
            addOpen(e, pid, bundle);
        }
    }
    // Drops the records of windows not met as minimised in this pass, whether they were closed,
    // opened again or belong to an application skipped above as hidden, so the map does not
    // collect ids that are gone.
    std::erase_if(book.minimizedWindows, [&](const auto& entry) { return !seen.contains(entry.first); });
    return out;
}

}  // namespace quorvi::app::sharing

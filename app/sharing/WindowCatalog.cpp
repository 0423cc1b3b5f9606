/*
 * Builds the list of windows a client may pick for capture. A fetch takes one on-screen snapshot
 * from the window server, drops windows whose owner is not admitted, derives the running
 * applications from what remains, and joins the two by process id. The join and the sort use only
 * their arguments, so they work without a window server.
 */
#include "app/sharing/WindowCatalog.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvi::app::sharing {
namespace {

constexpr double kMinimumSide = 100;

// NaN, infinities, zero and negatives give 0, and large values are capped first, because
// converting an out-of-range double to an integer is undefined. 640.9 becomes 640.
std::int32_t truncated(double points) {
    if (!std::isfinite(points) || points <= 0) return 0;
    return points >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(points);
}

}  // namespace

std::vector<ShareableWindowItem> capturableWindows(const std::vector<platform::WindowInfo>& windows,
                                                   const std::vector<platform::RunningApplication>& applications,
                                                   std::int32_t selfPID) {
    std::map<std::int32_t, const platform::RunningApplication*> byPID;
    // The map points into `applications`, which must stay unchanged while it is used; for a
    // repeated pid the first entry wins.
    for (const auto& app : applications) byPID.emplace(app.pid, &app);
    std::vector<ShareableWindowItem> out;
    for (const auto& w : windows) {
        if (!w.viewable || !w.pid || *w.pid <= 0 || *w.pid == selfPID) continue;
        // Negated comparisons, so that a NaN side is rejected too.
        if (!(w.bounds.width >= kMinimumSide) || !(w.bounds.height >= kMinimumSide)) continue;
        const auto app = byPID.find(*w.pid);
        if (app == byPID.end()) continue;
        ShareableWindowItem item;
        item.windowID = w.id;
        item.pid = *w.pid;
        item.appName = app->second->name;
        item.bundleID = app->second->bundleId;
        // Needs appName, so it must stay after that assignment.
        item.title = w.title.empty() ? item.appName : w.title;
        item.width = truncated(w.bounds.width);
        item.height = truncated(w.bounds.height);
        out.push_back(std::move(item));
    }
    // Stability keeps windows of one application in front-to-back order.
    std::stable_sort(out.begin(), out.end(), [](const ShareableWindowItem& a, const ShareableWindowItem& b) {
        const bool pinnedA = a.bundleID == kPinnedCapturableBundleID, pinnedB = b.bundleID == kPinnedCapturableBundleID;
        if (pinnedA != pinnedB) return pinnedA;
        return a.appName < b.appName;
    });
    return out;
}

WindowCatalog::WindowCatalog(platform::WindowServer& windows, platform::Workspace& workspace,
                             platform::ProcessTable& processes, std::int32_t selfPID,
                             std::function<bool()> capturePermitted)
    : windows_(windows),
      workspace_(workspace),
      owners_(processes, selfPID),
      selfPID_(selfPID),
      capturePermitted_(std::move(capturePermitted)) {}

std::optional<std::vector<ShareableWindowItem>> WindowCatalog::fetchWindows(const std::string& uiLanguage) {
    // An empty callback means no permission check; nullopt stays distinct from an empty list,
    // which means nothing is capturable.
    if (capturePermitted_ && !capturePermitted_()) return std::nullopt;
    owners_.forget();
    platform::SnapshotOptions options;
    options.onScreenOnly = true;
    auto list = windows_.snapshot(options);
    // Filtering comes before the applications are derived, so a refused owner's windows contribute
    // no application.
    std::erase_if(list, [&](const platform::WindowInfo& w) { return !owners_.admits(w.pid); });
    const auto apps =
        platform::runningApplications(list, workspace_.desktopEntries(), platform::desktopLocale(uiLanguage));
    return capturableWindows(list, apps, selfPID_);
}

}  // namespace quorvi::app::sharing

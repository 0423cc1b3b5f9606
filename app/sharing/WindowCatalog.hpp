// The windows of other applications the host could capture right now: viewable windows of at
// least 100 x 100 points whose owner is known and may be shown (never this process, a proxy or
// another user's), named as the workspace names their applications.
#pragma once

#include "app/platform/ProcessTable.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/platform/Workspace.hpp"
#include "app/sharing/WindowOwnerFilter.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::sharing {

struct ShareableWindowItem {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;  // the owning process
    std::string appName;
    std::string bundleID;  // may be empty
    std::string title;  // the application's name when the window has none
    std::int32_t width = 0;  // points, truncated
    std::int32_t height = 0;

    // One item per window.
    bool operator==(const ShareableWindowItem& other) const { return windowID == other.windowID; }
};

// The application whose windows lead the list, whatever its name.
inline constexpr const char* kPinnedCapturableBundleID = "com.tencent.xinWeChat";

// The items of `windows` (one window list, front to back, owners already admitted) named by
// `applications` (the running applications of that list): its pinned application's first, then by
// application name compared byte by byte, equal names in list order.
std::vector<ShareableWindowItem> capturableWindows(const std::vector<platform::WindowInfo>& windows,
                                                   const std::vector<platform::RunningApplication>& applications,
                                                   std::int32_t selfPID);

class WindowCatalog {
public:
    // The services must outlive the catalog and be used on one thread.
    WindowCatalog(platform::WindowServer& windows, platform::Workspace& workspace, platform::ProcessTable& processes,
                  std::int32_t selfPID, std::function<bool()> capturePermitted);

    // Absent when capture is not permitted (the list cannot be had).
    std::optional<std::vector<ShareableWindowItem>> fetchWindows(const std::string& uiLanguage);

private:
    platform::WindowServer& windows_;
    platform::Workspace& workspace_;
    WindowOwnerFilter owners_;
    std::int32_t selfPID_;
    std::function<bool()> capturePermitted_;
};

}  // namespace quorvi::app::sharing

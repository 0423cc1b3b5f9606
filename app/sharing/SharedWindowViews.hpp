// The three views of the shared applications' windows that each discovery pass takes, all
// answered from one window list read per build (`refresh`):
// - on screen: the visible windows of other applications, with a signature;
// - all desktops: the shared applications' windows that exist but are not on screen, split by
//   whether they sit on another desktop or on the current one;
// - accessibility: the shared applications' open windows, the standard ones among them, and the
//   bookkeeping of their minimised windows (made, restored, pruned).
// Windows of owners the WindowOwnerFilter refuses (this process, the proxies, other users, unknown
// owners) are in no view, no running application and no content. X11 keeps no per-window memory
// figure: memory is always 0 and the memory rules never fire.
#pragma once

#include "app/platform/WindowControl.hpp"
#include "app/platform/WindowServer.hpp"
#include "app/platform/Workspace.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/sharing/CGSWindowSpaceInspector.hpp"
#include "app/sharing/ShareableWindow.hpp"
#include "app/sharing/WindowOwnerFilter.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::sharing {

using Signature = std::vector<std::int64_t>;
using MemoryUsageMap = std::map<std::uint32_t, std::int64_t>;

// The highest window layer a captured popover may have.
inline constexpr std::int32_t kMaxCapturablePopoverLayer = 400;

struct OnScreenWindowSnapshot {
    Signature signature;
    WindowIDSet visibleIDs;
};

struct CGAllSpacesWindowCandidate {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;
    std::string bundleID;
    platform::Rect frame;
    bool isFullScreenSpaceOnly = false;

    bool operator==(const CGAllSpacesWindowCandidate&) const = default;
};

struct CGAllSpacesSnapshot {
    WindowIDSet allWindowIDs;
    MemoryUsageMap memoryUsageByID;
    WindowIDSet offSpaceIDs;
    std::vector<CGAllSpacesWindowCandidate> offSpaceCandidates;
    std::vector<CGAllSpacesWindowCandidate> currentSpaceCandidates;
    Signature signature;
};

struct OpenAXWindowItem {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;
    std::string bundleID;
    AXWindowLookup::Element element;
    platform::Rect frame;
    bool isStandardWindow = false;
};

struct OpenAXWindowsSnapshot {
    std::vector<OpenAXWindowItem> items;
    WindowIDSet openIDs;
    WindowIDSet standardIDs;
    bool unminimizedAny = false;
    Signature signature;
};

// The manager's state the accessibility view reads, and the minimised records it keeps.
struct MinimizedWindowBook {
    MinimizedWindowMap& minimizedWindows;
    std::uint64_t interactionSeq = 0;
    const BundleWindowMap& primaryWindowByBundle;
    const BundleCountMap& contentClickSeqByBundle;
};

class SharedWindowViews {
public:
    // The services must outlive the views; all on one thread.
    SharedWindowViews(platform::WindowServer& server, platform::WindowControl& control, WindowOwnerFilter& owners);

    // Reads the window list (desktop elements left out) and the desktops once; every view and the
    // running applications answer from them until the next refresh. `entries` and `locale` name
    // the running applications (platform::runningApplications).
    void refresh(const std::vector<platform::DesktopEntry>& entries, const std::string& locale);

    // The list as read, admitted owners only, front to back.
    const std::vector<platform::WindowInfo>& windows() const { return windows_; }
    const std::vector<platform::RunningApplication>& runningApplications() const { return running_; }
    // The windows the capture service offers: every listed window of an admitted owner with a
    // number (viewable ones only when `onScreenOnly`), each with its running application.
    std::vector<ShareableWindow> shareableWindows(bool onScreenOnly) const;
    // Stacking ranks of the viewable windows.
    std::map<std::uint32_t, int> normalWindowZOrder() const;

    OnScreenWindowSnapshot currentOnScreenWindowSnapshot() const;
    CGAllSpacesSnapshot snapshotSharedCGAllSpacesWindows(const PidBundleMap& pidToSharedBundle,
                                                         const WindowIDSet& visibleOnScreenIDs) const;
    // `trusted`: input may be sent to other applications (else nothing is read or changed).
    // Restores minimised windows whose return test holds (activates the process, raises the
    // window) and logs each through `log`.
    OpenAXWindowsSnapshot snapshotOpenSharedAXWindows(const PidBundleMap& pidToSharedBundle,
                                                      const MemoryUsageMap& memoryUsageByID, bool trusted,
                                                      MinimizedWindowBook book,
                                                      const std::function<void(const std::string&)>& log = {});

    // The hash of a title that signatures carry.
    static std::int64_t titleHash(const std::string& title);

private:
    const platform::RunningApplication* applicationOf(std::int32_t pid) const;
    std::optional<std::uint32_t> focusedOrMainWindowID(std::int32_t pid, std::optional<std::uint32_t> active) const;

    platform::WindowServer& server_;
    platform::WindowControl& control_;
    WindowOwnerFilter& owners_;
    AXWindowLookup lookup_;
    CGSWindowSpaceInspector spaces_;
    std::vector<platform::WindowInfo> windows_;
    std::optional<CGSWindowSpaceInspector::SpaceSnapshot> spaceSnapshot_;
    std::optional<platform::DesktopState> desktops_;
    std::vector<platform::RunningApplication> running_;
};

}  // namespace quorvi::app::sharing

// The windows of shared applications kept out of the share while their applications stay shared:
// minimised windows (recorded by the accessibility view) and windows the client stopped. Here are
// the tests that bring either back and the pass's re-presentation of stopped windows.
#pragma once

#include "app/sharing/ShareableWindow.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::sharing {

// A frame, title or memory figure moves a hidden window back only past these.
inline constexpr double kHiddenFrameTolerancePoints = 2;
inline constexpr std::int64_t kHiddenMemoryToleranceBytes = 4096;
// Keys of minimised windows whose number cannot be read: this + 1, + 2, ... per snapshot.
inline constexpr std::uint32_t kSyntheticMinimizedKeyBase = 0x7f000000u;

// Both frames non-empty and one of x, y, width, height more than 2 points apart.
bool hiddenFrameMoved(const platform::Rect& recorded, const platform::Rect& now);
// Both figures above 0 and more than 4096 bytes apart.
bool hiddenMemoryChanged(std::int64_t recorded, std::int64_t now);

// A minimised window as this snapshot sees it.
struct MinimizedObservation {
    std::optional<std::uint32_t> windowNumber;  // absent: a synthetic key
    platform::Rect frame;  // zero when unreadable
    std::string title;
    std::int64_t memoryUsage = 0;
    std::string appName;  // the running application's name, trimmed
};

// What the application of a minimised window tells now.
struct MinimizedContext {
    std::uint64_t interactionSeq = 0;
    std::uint64_t contentClickCount = 0;  // the application's count
    std::optional<std::uint32_t> primaryWindowID;  // the application's recorded primary window
    // The process's focused-or-main window, asked only when the test needs it.
    std::function<std::optional<std::uint32_t>()> focusedOrMainWindowID;
};

struct MinimizedVerdict {
    bool restore = false;
    bool previewClick = false;
};

// The return test of a recorded minimised window: a preview click calls it back; after a client
// interaction since the record, a move, a new title, a memory change or focus does.
MinimizedVerdict minimizedWindowReturns(const MinimizedWindowState& record, const MinimizedObservation& now,
                                        const MinimizedContext& context);

// The record of a window the client stops: `window` as the last pass listed it (none when it did
// not), `bundleID` its shared application (empty when unknown), `memoryUsage` the window server's
// figure (0 when unknown), and the counters now.
SuppressedWindowState suppressedRecordFor(const ShareableWindow* window, const std::string& bundleID,
                                          std::int64_t memoryUsage, std::uint64_t interactionSeq,
                                          const BundleCountMap& contentClickSeqByBundle);

// Sharing `bundleID` (again) drops its records: its stopped windows and those of no known
// application, and its minimised ones.
void dropHiddenRecordsForSharedApp(const std::string& bundleID, SuppressedWindowMap& suppressed,
                                   MinimizedWindowMap& minimized);

// What the pass knows when it re-presents stopped windows.
struct SuppressionPass {
    const std::vector<ShareableWindow>& shareableWindows;  // the content, in its order
    const PidBundleMap& pidToSharedBundle;
    const std::set<std::string>& sharedBundleIDs;
    const std::map<std::uint32_t, std::int64_t>& memoryUsageByID;
    // The content's ids with the known open and off-desktop ones.
    const WindowIDSet& presentIDs;
    const WindowIDSet& standardIDs;  // for the normal-window test
    const WindowIDSet& offSpaceIDs;
    std::uint64_t interactionSeq = 0;
    const BundleWindowMap& primaryWindowByBundle;
    const BundleCountMap& contentClickSeqByBundle;
    // Stacking ranks of normal windows (asked only when an entry survives the pruning).
    std::function<std::map<std::uint32_t, int>()> normalWindowZOrder;
    // The process's focused-or-main window (asked at most once per process).
    std::function<std::optional<std::uint32_t>(std::int32_t pid)> focusedOrMainWindowID;
};

// Prunes `suppressed` to present windows, refreshes the entries of windows seen behind their
// application's front window and removes those that come back; returns their ids in content order.
std::vector<std::uint32_t> representSuppressedWindows(SuppressedWindowMap& suppressed, const SuppressionPass& pass);

}  // namespace quorvi::app::sharing

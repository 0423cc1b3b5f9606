// What the central store asks of the virtual display and the fitting of shared windows to mobile
// clients.
#pragma once

#include "app/platform/Geometry.hpp"
#include "app/support/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

class VirtualDisplayManagerApi {
public:
    virtual ~VirtualDisplayManagerApi() = default;
    // Creates the virtual display unless it exists; whether it exists afterwards.
    virtual bool ensureVirtualDisplay() = 0;
    // Calls `done` on the main thread with whether the display became usable within the time.
    virtual void ensureVirtualDisplayReady(double timeoutSeconds, std::function<void(bool ready)> done) = 0;
    virtual void destroyVirtualDisplay() = 0;
    // Takes the record of the windows moved onto the display (leaving it empty) and puts them,
    // and the windows of the known shared processes, back.
    virtual void restoreWindows() = 0;
    // The display's id, 0 while there is none.
    virtual std::uint32_t displayID() const = 0;
    // The display object itself exists.
    virtual bool hasVirtualDisplayObject() const = 0;
    // The display serves a phone or tablet client's viewport.
    virtual bool isMobileViewportActive() const = 0;
    // Told on the caller's thread whenever the display's id changes (0 when it goes).
    virtual void setOnDisplayIDChanged(std::function<void(std::uint32_t displayID)> handler) = 0;
    // The frame (a client area, root coordinates) lies on the ready display, 2 points of tolerance
    // on every side.
    virtual bool isWindowOnVirtualDisplay(const platform::Rect& frame) = 0;
    // Moves the process's window (its frame now given) onto the ready display and remembers where
    // it came from; whether it is there afterwards.
    virtual bool moveWindowToVirtualDisplay(std::int32_t pid, std::uint32_t windowID,
                                            const platform::Rect& currentFrame) = 0;
};

// A phone or tablet client's request in force: the canvas its window is fitted into.
struct MobileViewportSpec {
    bool enabled = false;
    double canvasWidthPt = 0;
    double canvasHeightPt = 0;
    double devicePixelRatio = 1;
    std::int64_t preferredBaseWidth = 0;
    std::string deviceKind{};  // "phone" or "tablet"
    std::uint32_t targetWindowID = 0;  // 0: none
    std::uint32_t heightOverflowPolicy = 0;
    bool deferRestoreUntilDisconnect = false;
    std::uint32_t disconnectGraceSecs = 0;

    bool operator==(const MobileViewportSpec&) const = default;
};

// Font-zoom steps per application for each kind of device, and each kind's default. Any kind but
// "tablet" reads and writes the phone values.
struct MobileZoomBook {
    std::map<std::string, std::int32_t> phoneSteps;
    std::map<std::string, std::int32_t> tabletSteps;
    std::int32_t defaultPhoneSteps = 2;
    std::int32_t defaultTabletSteps = 0;

    bool operator==(const MobileZoomBook&) const = default;

    // The range of remembered steps and of a client's default.
    static constexpr std::int32_t kMinSteps = -4;
    static constexpr std::int32_t kMaxSteps = 8;

    // The applications that take Ctrl+= and Ctrl+- as font zoom (terminals and editors); only
    // these get zoom keys, remembered steps or steps other than 0.
    static const std::set<std::string>& supportedBundleIDs();
    // The steps the application's text should have on that kind of device.
    std::int32_t targetSteps(const std::string& bundleID, std::string_view deviceKind) const;
    // Remembers the steps (clamped to the range) for a supported application; others are ignored.
    void recordSteps(std::int32_t steps, const std::string& bundleID, std::string_view deviceKind);

    // The book as the text of mobile-zoom.json.
    std::string encode() const;
    // The book from that text: every key present with its type, each step a 32-bit integer;
    // nothing otherwise.
    static std::optional<MobileZoomBook> decode(std::string_view text);
};

class MobileViewportCoordinatorApi {
public:
    virtual ~MobileViewportCoordinatorApi() = default;
    // Puts every fitted window back; with `destroyMobileVirtualDisplay` also removes the displays
    // made for mobile clients.
    virtual void restoreAll(bool destroyMobileVirtualDisplay) = 0;

    // The request in force, if any.
    virtual const std::optional<MobileViewportSpec>& activeSpec() const = 0;
    virtual void setActiveSpec(std::optional<MobileViewportSpec> spec) = 0;
    // Cancels the delayed restore after a client left, if one is pending.
    virtual void cancelDisconnectGraceRestore() = 0;
    // Restores the fitted windows `seconds` from now unless cancelled; `onRestored` runs on the
    // main thread after it.
    virtual void scheduleDisconnectGraceRestore(std::uint32_t seconds, bool keepDesktopVirtualDisplay,
                                                std::function<void()> onRestored) = 0;
    virtual MobileZoomBook& zoomBook() = 0;
    // Where the zoom book is kept ("mobile-zoom.json").
    virtual std::filesystem::path zoomBookURL() const = 0;
    // The fitted windows' ids.
    virtual std::vector<std::uint32_t> placedWindowIDs() const = 0;
    virtual bool hasPlacedRecord(std::uint32_t windowID) const = 0;
    // Puts the window back from its fitted place and forgets it; false when it was not fitted.
    virtual bool restorePlacedWindow(std::uint32_t windowID) = 0;
    // Writes the fitted windows' records ("placed-mobile-windows.json").
    virtual void saveLedger() = 0;
    virtual bool hasPendingSwitchRestore(std::uint32_t windowID) const = 0;
    // Removes and cancels the window's pending restore, if any.
    virtual void cancelSwitchRestore(std::uint32_t windowID) = 0;
    // Puts the window back after `delay` unless cancelled first; kept under the window's id.
    virtual void scheduleDebouncedSwitchRestore(std::uint32_t windowID, Duration delay) = 0;
    // Fits the viewport's target window into its canvas; `done` runs on the main thread afterwards.
    virtual void fitTargetWindow(const MobileViewportSpec& spec, const std::optional<MobileViewportSpec>& previous,
                                 std::int32_t fontZoomDelta, std::function<void()> done) = 0;
    // Fits a window that was just adopted when the active request has no window yet; `done` (if
    // any) runs on the main thread afterwards.
    virtual void fitNewlyAdoptedWindowIfNeeded(std::uint32_t windowID, std::function<void()> done) = 0;
    // Told on the main thread whenever a window was fitted.
    virtual void setOnWindowFitted(std::function<void(std::uint32_t windowID)> handler) = 0;
};

}  // namespace quorvi::app

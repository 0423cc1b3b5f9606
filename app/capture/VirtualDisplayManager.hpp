// The virtual display of the host's shared windows: set up on demand beside the physical monitors,
// windows moved onto it (each one's origin remembered), and every window put back on the main
// display when it goes, those the shared applications' child processes opened there included. Main
// thread only.
#pragma once

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/Geometry.hpp"
#include "app/platform/ProcessTable.hpp"
#include "app/platform/Screens.hpp"
#include "app/platform/VirtualDisplay.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/support/Timers.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace quorvi::app {

class VirtualDisplayManager final : public VirtualDisplayManagerApi {
public:
    struct Services {
        // The server's display; none where the server has no RandR 1.5 (nothing can be set up).
        platform::VirtualDisplay* display;
        const platform::Screens& screens;
        platform::WindowServer& windows;
        platform::WindowControl& control;
        platform::ProcessTable& processes;
        Timers& timers;
        // This process: its own windows are never swept.
        std::int32_t selfPID;
    };

    explicit VirtualDisplayManager(Services services);
    ~VirtualDisplayManager() override;

    bool ensureVirtualDisplay() override;
    void ensureVirtualDisplayReady(double timeoutSeconds, std::function<void(bool ready)> done) override;
    void destroyVirtualDisplay() override;
    void restoreWindows() override;
    std::uint32_t displayID() const override { return displayID_; }
    bool hasVirtualDisplayObject() const override { return created_; }
    bool isMobileViewportActive() const override { return mobileViewportActive_; }
    void setOnDisplayIDChanged(std::function<void(std::uint32_t displayID)> handler) override {
        onDisplayIDChanged_ = std::move(handler);
    }
    bool isWindowOnVirtualDisplay(const platform::Rect& frame) override;
    bool moveWindowToVirtualDisplay(std::int32_t pid, std::uint32_t windowID, const platform::Rect& currentFrame) override;

    // The display is set up and listed at its full size.
    bool isReady();
    // The physical monitors' bounds (never empty: the main display's alone when none is left).
    std::vector<platform::Rect> physicalDisplayBounds();
    // At start: removes a display a run that ended without its clean-up left behind and brings back
    // the windows stranded beyond the physical monitors; whether there was one.
    bool removeLeftover();

private:
    struct MovedWindow {
        std::int32_t pid = 0;
        platform::Rect originalFrame;
        platform::Point placedOrigin;
    };
    using Records = std::map<std::uint32_t, MovedWindow>;

    platform::Rect mainDisplay();
    // Runs `step` after `delay` unless the manager is gone first.
    void after(Duration delay, std::function<void()> step);
    void pollReady(SteadyTime deadline, std::function<void(bool)> done);
    // Puts the recorded windows back, then the stranded windows of their processes, of
    // `extraPIDs`, of their descendants and of any process with a window left beyond the monitors.
    void restore(const Records& records, const std::set<std::int32_t>& extraPIDs, std::uint32_t virtualDisplayID);
    void scheduleSecondRestore(Records records, std::set<std::int32_t> pids, std::uint32_t virtualDisplayID,
                               int pollsLeft);
    // Moves or resizes the client area and waits (briefly) for the window manager to carry it out;
    // the frame then, if the window is still there.
    std::optional<platform::Rect> apply(std::uint32_t window, const platform::Rect& asked);
    std::optional<platform::Rect> frameOf(std::uint32_t window);

    Services s_;
    sharing::AXWindowLookup lookup_;
    bool created_ = false;
    std::uint32_t displayID_ = 0;
    Records movedWindows_;
    std::set<std::int32_t> knownSharedPIDs_;
    bool mobileViewportActive_ = false;
    std::function<void(std::uint32_t)> onDisplayIDChanged_;
    // Waits for readiness and the second restores after destroys, by number; cancelled with the
    // manager.
    std::uint64_t nextTask_ = 0;
    std::map<std::uint64_t, TimerHandle> tasks_;
};

}  // namespace quorvi::app

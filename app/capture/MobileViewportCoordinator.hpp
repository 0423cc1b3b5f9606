// Fits the window a phone or tablet client shows to its canvas, in place on the host's screen, and
// gives it back: after a switch to another window, when the viewport ends, after a client left,
// and at the next start after a crash (from the ledger). Main thread only.
#pragma once

#include "app/capture/MobileViewportLayout.hpp"
#include "app/capture/PlacedMobileWindowRecord.hpp"
#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/platform/InputInjection.hpp"
#include "app/platform/Screens.hpp"
#include "app/sharing/AXWindowLookup.hpp"
#include "app/support/Timers.hpp"

#include <deque>
#include <filesystem>
#include <map>
#include <memory>

namespace quorvi::app {

class QuorviLogger;

class MobileViewportCoordinator final : public MobileViewportCoordinatorApi {
public:
    struct Services {
        platform::WindowServer& windows;
        platform::WindowControl& control;
        const platform::Screens& screens;
        // Where the zoom keys are typed; the window is activated first.
        platform::InputInjection& keys;
        VirtualDisplayManagerApi& virtualDisplay;
        Timers& timers;
        const WallClock& wallClock;
        QuorviLogger& logger;
        // The folder of the ledger and the zoom book ($XDG_DATA_HOME/quorvi).
        std::filesystem::path folder;
    };

    // Loads the zoom book and gives back the windows a previous run left placed.
    explicit MobileViewportCoordinator(Services services);
    ~MobileViewportCoordinator() override;

    void restoreAll(bool destroyMobileVirtualDisplay) override;
    const std::optional<MobileViewportSpec>& activeSpec() const override { return activeSpec_; }
    void setActiveSpec(std::optional<MobileViewportSpec> spec) override { activeSpec_ = std::move(spec); }
    void cancelDisconnectGraceRestore() override { graceTask_.cancel(); }
    void scheduleDisconnectGraceRestore(std::uint32_t seconds, bool keepDesktopVirtualDisplay,
                                        std::function<void()> onRestored) override;
    MobileZoomBook& zoomBook() override { return zoomBook_; }
    std::filesystem::path zoomBookURL() const override { return zoomBookFile_; }
    std::vector<std::uint32_t> placedWindowIDs() const override;
    bool hasPlacedRecord(std::uint32_t windowID) const override { return placed_.contains(windowID); }
    bool restorePlacedWindow(std::uint32_t windowID) override;
    void saveLedger() override { (void)persistLedger(); }
    bool hasPendingSwitchRestore(std::uint32_t windowID) const override { return switchRestores_.contains(windowID); }
    void cancelSwitchRestore(std::uint32_t windowID) override { switchRestores_.erase(windowID); }
    void scheduleDebouncedSwitchRestore(std::uint32_t windowID, Duration delay) override;
    void fitTargetWindow(const MobileViewportSpec& spec, const std::optional<MobileViewportSpec>& previous,
                         std::int32_t fontZoomDelta, std::function<void()> done) override;
    void fitNewlyAdoptedWindowIfNeeded(std::uint32_t windowID, std::function<void()> done) override;
    void setOnWindowFitted(std::function<void(std::uint32_t windowID)> handler) override {
        onWindowFitted_ = std::move(handler);
    }

    // Records of windows that were gone when their switch restore ran, by application id.
    const std::map<std::string, PlacedMobileWindowRecord>& leftBehind() const { return leftBehind_; }

private:
    struct Fit;

    bool persistLedger();
    // The window of the record when it is still that process's window of that application.
    std::optional<platform::WindowInfo> liveWindow(const PlacedMobileWindowRecord& record);
    bool restoreSingleRecord(const PlacedMobileWindowRecord& record);
    void restoreCrashLeftovers();
    void layOut(std::shared_ptr<Fit> fit);
    void zoom(std::shared_ptr<Fit> fit);
    void finish(const std::shared_ptr<Fit>& fit);
    // Zooms the window's text by `steps`, after the zooms queued before (each activates its own
    // window first); `done` runs after its last key.
    void queueZoom(std::int32_t pid, std::uint32_t window, std::int32_t steps, std::function<void()> done);
    void runNextZoom();
    // Presses the zoom key `count` times for the window's application, one press after another.
    void pressZoomKeys(std::uint16_t virtualKey, int count, std::function<void()> done);
    // Runs `step` after `delay` unless the coordinator is gone first.
    void after(Duration delay, std::function<void()> step);
    // The window's frame once it is `asked`, or the last one seen within a short while.
    void readBack(std::uint32_t window, platform::Rect asked, int pollsLeft,
                  std::function<void(std::optional<platform::Rect>)> then);
    std::optional<platform::Rect> frameOf(std::uint32_t windowID);
    platform::Rect mainDisplay() const;
    std::int64_t nowEpochSec() const;

    Services s_;
    sharing::AXWindowLookup lookup_;
    PlacedMobileWindowLedger ledger_;
    std::filesystem::path zoomBookFile_;
    MobileZoomBook zoomBook_;
    std::map<std::uint32_t, PlacedMobileWindowRecord> placed_;
    std::map<std::string, PlacedMobileWindowRecord> leftBehind_;
    std::map<std::uint32_t, TimerHandle> switchRestores_;
    std::optional<MobileViewportSpec> activeSpec_;
    TimerHandle graceTask_;
    std::function<void(std::uint32_t)> onWindowFitted_;
    // Waits of fits in progress and the gaps between zoom keys; cancelled with the coordinator.
    std::map<std::uint64_t, TimerHandle> waits_;
    struct ZoomJob {
        std::int32_t pid = 0;
        std::uint32_t window = 0;
        std::int32_t steps = 0;
        std::function<void()> done;
    };
    std::deque<ZoomJob> zoomQueue_;
    bool zoomBusy_ = false;
    // The zoom being typed: its key and the presses not yet finished, one of them down now when
    // keyDown_.
    struct {
        std::uint32_t keysym = 0;
        int remaining = 0;
    } inFlight_;
    bool keyDown_ = false;
    std::uint64_t nextWait_ = 0;
};

}  // namespace quorvi::app

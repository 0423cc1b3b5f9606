// Decides, for every activation, reopen and deactivation of the application, whether the main
// panel comes forward, stays, or is put back where it was. Activations the user plausibly meant
// for the application show the panel after a short delay; those caused by a remote window's focus,
// a notification click or a pending activation transfer never do, and a panel shown automatically
// just before such a signal is closed or minimised again.
//
// Pure logic over the application's windows (PanelWindow), its timers and its monotonic clock;
// used on the main thread, except recordNotificationClick (any thread).
#pragma once

#include "app/support/Executor.hpp"
#include "app/support/Timers.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

// One top-level window of the application as the coordinator sees it.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    virtual std::string identifier() const = 0;
    virtual void setIdentifier(const std::string& identifier) = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    // A utility panel, not a document window.
    virtual bool isPanel() const = 0;
    // At the normal window level (not kept above others).
    virtual bool isNormalLevel() const = 0;
    virtual bool isTitled() const = 0;
    virtual void deminimize() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Hides the window.
    virtual void orderOut() = 0;
    virtual void minimize() = 0;
    // Sends it behind the other windows of its level.
    virtual void orderBack() = 0;
};

// The application around the coordinator.
class PanelApplication {
public:
    virtual ~PanelApplication() = default;
    virtual bool isActive() const = 0;
    // Activates the application, ignoring other applications.
    virtual void activate() = 0;
    // The application's windows in the platform's order.
    virtual std::vector<std::shared_ptr<PanelWindow>> windows() const = 0;
    // The pointer is beside or below the visible area of its screen (where a dock or taskbar
    // sits), not above it.
    virtual bool isPointerInDockRegion() const = 0;
};

// A point and the rectangles of a screen, top-left origin, y down.
struct ScreenPoint {
    double x = 0;
    double y = 0;
};
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(ScreenPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};
struct ScreenArea {
    ScreenRect frame;
    ScreenRect available;  // the frame minus panels and docks
};
// The dock-region test: the first screen whose frame holds the pointer, else the primary (the
// first); true when the pointer is below the top of its available area and outside that area.
bool pointerInDockRegion(ScreenPoint pointer, const std::vector<ScreenArea>& screens);

class MainPanelCoordinator {
public:
    enum class AutoOpenPriorState { none, closed, minimized };

    static constexpr const char* kMainPanelWindowIdentifier = "quorvi.main.panel";
    static constexpr Duration kLaunchSettle = std::chrono::milliseconds(300);
    static constexpr Duration kDeferredShowDelay = std::chrono::milliseconds(180);
    static constexpr Duration kRemoteFocusGuard = std::chrono::milliseconds(550);
    static constexpr Duration kNotificationClickGuard = std::chrono::milliseconds(800);
    static constexpr Duration kRecentActivation = std::chrono::milliseconds(1000);
    static constexpr Duration kAutoOpenUndoWindow = std::chrono::milliseconds(1200);
    static constexpr Duration kTuckWindow = std::chrono::milliseconds(2500);

    MainPanelCoordinator(PanelApplication& app, Timers& timers, Executor& mainQueue);
    MainPanelCoordinator(const MainPanelCoordinator&) = delete;
    MainPanelCoordinator& operator=(const MainPanelCoordinator&) = delete;

    // Hooks; unset ones are skipped.
    std::function<void()> openMainScene;
    std::function<bool()> onApplicationBecameActiveForPendingTransfer;
    std::function<void()> onExplicitMainPanelRequested;
    std::function<void()> onApplicationResignedActive;

    // The launch steps' end: after kLaunchSettle the initial-launch flag turns on.
    void scheduleLaunchSettled();
    void setHasFinishedInitialLaunch(bool value) { hasFinishedInitialLaunch_ = value; }
    // The main window registers itself: it gets the identifier and becomes the panel.
    void registerMainPanelWindow(const std::shared_ptr<PanelWindow>& window);

    void showMainPanel(bool isAutoTriggered);
    void handleApplicationDidBecomeActive();
    void handleApplicationDidResignActive();
    void handleApplicationReopen();
    void cancelPendingAutoShowAndSuppressMainPanel(bool forNotificationClick);
    void markRemoteWindowFocusRequested();
    // Any thread.
    void recordNotificationClick();

    bool hasPendingAutoShow() const { return pendingAutoShowTask_.pending(); }
    std::uint64_t showMainPanelGeneration() const { return showMainPanelGeneration_; }
    AutoOpenPriorState mainPanelStateBeforeAutoOpen() const { return mainPanelStateBeforeAutoOpen_; }
    bool hasAutoOpenMemory() const { return lastAutoOpenedPanelAt_.has_value(); }
    bool hasTuckDeadline() const { return tuckMainPanelOnResignUntil_.has_value(); }

private:
    std::shared_ptr<PanelWindow> resolveMainPanelWindow();
    void scheduleDeferredAutoShowMainPanel(Duration delay);
    void runDeferredAutoShow();
    // True when the pending-transfer hook carried out a transfer (and the panel was suppressed).
    bool applyPendingTransferDelegation();
    bool remoteFocusOrNotificationGuardHolds() const;
    static bool within(SteadyTime now, const std::optional<SteadyTime>& at, Duration window);

    PanelApplication& app_;
    Timers& timers_;
    Executor& mainQueue_;
    // Lets queued blocks see whether the coordinator still exists.
    std::shared_ptr<char> life_ = std::make_shared<char>();

    std::weak_ptr<PanelWindow> mainPanelWindow_;
    std::optional<SteadyTime> lastRemoteFocusRequestAt_;
    std::optional<SteadyTime> lastBecameActiveAt_;
    bool hasFinishedInitialLaunch_ = false;
    TimerHandle launchSettleTask_;
    TimerHandle pendingAutoShowTask_;
    std::uint64_t showMainPanelGeneration_ = 0;
    std::optional<SteadyTime> lastAutoOpenedPanelAt_;
    AutoOpenPriorState mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::none;
    std::optional<SteadyTime> tuckMainPanelOnResignUntil_;

    mutable std::mutex clickStateLock_;
    std::optional<SteadyTime> lastNotificationClickTime_;
};

}  // namespace quorvi::app

/*
 * Turns activation, reopen and focus events into showing, undoing or tucking away one window. An
 * activation, or a reopen with the pointer outside the dock region, passes the transfer hook and
 * the time guards, then waits on a timer whose callback checks them again before
 * showMainPanel(true). An automatic show records the earlier window state, which
 * cancelPendingAutoShowAndSuppressMainPanel uses to put the panel back. A generation counter
 * invalidates window work already posted to the main queue. Only the click time is guarded by a
 * lock.
 */
#include "app/store/MainPanelCoordinator.hpp"

namespace quorvi::app {

// With an available area from y=25 to y=1000 on a 1080-high screen, a pointer at y=1040 gives true
// and one at y=10 gives false. No screens gives false.
bool pointerInDockRegion(ScreenPoint pointer, const std::vector<ScreenArea>& screens) {
    if (screens.empty()) return false;
    const ScreenArea* screen = &screens.front();
    for (const ScreenArea& candidate : screens)
        if (candidate.frame.contains(pointer)) {
            screen = &candidate;
            break;
        }
    const ScreenRect& visible = screen->available;
    return pointer.y > visible.y && !visible.contains(pointer);
}

MainPanelCoordinator::MainPanelCoordinator(PanelApplication& app, Timers& timers, Executor& mainQueue)
    : app_(app), timers_(timers), mainQueue_(mainQueue) {}

void MainPanelCoordinator::scheduleLaunchSettled() {
    launchSettleTask_ = timers_.after(kLaunchSettle, [this] { hasFinishedInitialLaunch_ = true; });
}

void MainPanelCoordinator::registerMainPanelWindow(const std::shared_ptr<PanelWindow>& window) {
    if (!window) return;
    window->setIdentifier(kMainPanelWindowIdentifier);
    mainPanelWindow_ = window;
}

// The limit is inclusive, and an unset time is never within it: at 550 ms the remote-focus guard
// still holds, at 551 ms it does not.
bool MainPanelCoordinator::within(SteadyTime now, const std::optional<SteadyTime>& at, Duration window) {
    return at && now - *at <= window;
}

// Tries the remembered weak pointer, then the identifier, then adopts a likely window, so a lookup
// can itself change which window is registered.
std::shared_ptr<PanelWindow> MainPanelCoordinator::resolveMainPanelWindow() {
    if (auto window = mainPanelWindow_.lock()) return window;
    const auto windows = app_.windows();
    for (const auto& window : windows)
        if (window->identifier() == kMainPanelWindowIdentifier) {
            mainPanelWindow_ = window;
            return window;
        }
    // The first titled, normal-level window that is not a utility panel is adopted, even if hidden
    // or minimised; registering it lets later lookups find it by identifier.
    for (const auto& window : windows) {
        if (window->isPanel() || !window->isNormalLevel() || !window->isTitled()) continue;
        registerMainPanelWindow(window);
        return window;
    }
    return nullptr;
}

void MainPanelCoordinator::showMainPanel(bool isAutoTriggered) {
    pendingAutoShowTask_.cancel();
    const std::uint64_t generation = ++showMainPanelGeneration_;
    // The state is read before activate() and the calls below change it. An already visible panel
    // records `none`, so a later undo leaves it alone.
    if (isAutoTriggered) {
        const auto window = resolveMainPanelWindow();
        if (!window)
            mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::closed;
        else if (window->isMinimized())
            mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::minimized;
        else if (window->isVisible())
            mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::none;
        else
            mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::closed;
        lastAutoOpenedPanelAt_ = timers_.now();
    } else {
        // An explicit request drops the undo memory and the tuck deadline, so an earlier automatic
        // show cannot cause this panel to be hidden.
        lastAutoOpenedPanelAt_.reset();
        mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::none;
        tuckMainPanelOnResignUntil_.reset();
        if (onExplicitMainPanelRequested) onExplicitMainPanelRequested();
    }
    app_.activate();
    if (const auto window = resolveMainPanelWindow()) {
        if (window->isMinimized()) window->deminimize();
        if (window->isVisible()) {
            window->makeKeyAndOrderFront();
            return;
        }
    }
    if (openMainScene) openMainScene();
    // The scene's window may not exist yet, so it is looked up again from the queue. `life` must
    // be tested before any member is read, because `this` may be gone; a changed generation means
    // a newer show or a suppression took over.
    mainQueue_.post([this, life = std::weak_ptr<char>(life_), generation] {
        if (life.expired() || showMainPanelGeneration_ != generation) return;
        if (const auto window = resolveMainPanelWindow()) {
            if (window->isMinimized()) window->deminimize();
            window->makeKeyAndOrderFront();
        }
    });
}

void MainPanelCoordinator::scheduleDeferredAutoShowMainPanel(Duration delay) {
    pendingAutoShowTask_ = timers_.after(delay, [this] { runDeferredAutoShow(); });
}

void MainPanelCoordinator::runDeferredAutoShow() {
    // Released first, because the paths below call cancel() on this same handle while its callback
    // is running.
    pendingAutoShowTask_.detach();
    // The conditions are tested again because they can change during the delay: a click recorded
    // 50 ms after scheduling stops the show at 180 ms.
    if (!app_.isActive()) return;
    if (applyPendingTransferDelegation()) return;
    if (remoteFocusOrNotificationGuardHolds()) return;
    showMainPanel(true);
}

bool MainPanelCoordinator::applyPendingTransferDelegation() {
    if (!onApplicationBecameActiveForPendingTransfer || !onApplicationBecameActiveForPendingTransfer()) return false;
    // Counts as a notification click, so a panel that was just opened automatically is also put
    // back.
    cancelPendingAutoShowAndSuppressMainPanel(true);
    return true;
}

bool MainPanelCoordinator::remoteFocusOrNotificationGuardHolds() const {
    const SteadyTime now = timers_.now();
    if (within(now, lastRemoteFocusRequestAt_, kRemoteFocusGuard)) return true;
    std::lock_guard lock(clickStateLock_);
    return within(now, lastNotificationClickTime_, kNotificationClickGuard);
}

void MainPanelCoordinator::handleApplicationDidBecomeActive() {
    // Recorded even before launch has settled, since suppression later uses it to recognise a
    // recent activation.
    lastBecameActiveAt_ = timers_.now();
    if (!hasFinishedInitialLaunch_) return;
    if (applyPendingTransferDelegation()) return;
    if (remoteFocusOrNotificationGuardHolds()) return;
    for (const auto& window : app_.windows())
        if (window->isVisible() && !window->isMinimized() && window->identifier() == kMainPanelWindowIdentifier)
            return;
    scheduleDeferredAutoShowMainPanel(kDeferredShowDelay);
}

void MainPanelCoordinator::handleApplicationDidResignActive() {
    pendingAutoShowTask_.cancel();
    if (onApplicationResignedActive) onApplicationResignedActive();
    if (!tuckMainPanelOnResignUntil_ || timers_.now() > *tuckMainPanelOnResignUntil_) return;
    // The deadline serves one deactivation only.
    tuckMainPanelOnResignUntil_.reset();
    if (const auto window = resolveMainPanelWindow(); window && window->isVisible() && !window->isMinimized())
        window->orderBack();
}

void MainPanelCoordinator::handleApplicationReopen() {
    // A pointer in the dock region makes this an explicit request, which skips the transfer hook,
    // the guards and the delay.
    if (app_.isPointerInDockRegion()) {
        showMainPanel(false);
        return;
    }
    if (applyPendingTransferDelegation()) return;
    if (remoteFocusOrNotificationGuardHolds()) return;
    scheduleDeferredAutoShowMainPanel(kDeferredShowDelay);
}

void MainPanelCoordinator::cancelPendingAutoShowAndSuppressMainPanel(bool forNotificationClick) {
    const SteadyTime now = timers_.now();
    lastRemoteFocusRequestAt_ = now;
    // Cancelling the timer does not stop a block showMainPanel has already posted; the new
    // generation does.
    ++showMainPanelGeneration_;
    pendingAutoShowTask_.cancel();
    if (!forNotificationClick) return;
    // A panel that was minimised and opened automatically 900 ms ago is minimised again; after
    // 1300 ms the tuck rule below applies instead. The memory is cleared first, so the undo
    // happens once.
    if (within(now, lastAutoOpenedPanelAt_, kAutoOpenUndoWindow) &&
        mainPanelStateBeforeAutoOpen_ != AutoOpenPriorState::none) {
        const AutoOpenPriorState prior = mainPanelStateBeforeAutoOpen_;
        lastAutoOpenedPanelAt_.reset();
        mainPanelStateBeforeAutoOpen_ = AutoOpenPriorState::none;
        if (const auto window = resolveMainPanelWindow()) {
            if (prior == AutoOpenPriorState::closed)
                window->orderOut();
            else
                window->minimize();
        }
        return;
    }
    // The panel is sent back on a deactivation within the next 2.5 seconds. An application active
    // for more than one second gets no deadline.
    if (!app_.isActive() || within(now, lastBecameActiveAt_, kRecentActivation))
        tuckMainPanelOnResignUntil_ = now + kTuckWindow;
}

void MainPanelCoordinator::markRemoteWindowFocusRequested() {
    lastRemoteFocusRequestAt_ = timers_.now();
    pendingAutoShowTask_.cancel();
}

// Leaves the pending timer alone; its callback sees the click time through the guard.
void MainPanelCoordinator::recordNotificationClick() {
    const SteadyTime now = timers_.now();
    std::lock_guard lock(clickStateLock_);
    lastNotificationClickTime_ = now;
}

}  // namespace quorvi::app

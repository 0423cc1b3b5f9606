// A phone, tablet or browser client's viewport request on the host: the coordinator's active
// request, its zoom defaults, the return of windows no longer shown, the fit of the target window,
// and what the capture manager and the input injector are told afterwards.
#include "app/store/AppState.hpp"
#include "app/bridge/models/AppListModels.hpp"

#include "app/support/AtomicFile.hpp"

#include <QPointer>

#include <algorithm>

namespace quorvi::app {
namespace {

// Within this time a client can return to a window and cancel its restore, so quick switching does
// not move windows back and forth.
constexpr Duration kSwitchRestoreDelay = std::chrono::milliseconds(1500);
constexpr std::uint32_t kMaxDisconnectGraceSecs = 120;

}  // namespace

// The request passes through in stages: zoom default, restore or new spec, other windows, fit. The
// early exits call finishMobileViewportRequest directly; the fit calls it from its completion.
void AppState::handleMobileViewportRequest(const MobileViewportRequest& request) {
    MobileViewportCoordinatorApi& viewport = services_.neighbours.mobileViewportCoordinator;
    const bool effective = effectiveUseVirtualDisplay();
    // Any request, even one that disables the viewport, shows the client is there, so a restore
    // waiting on its disconnect must not run.
    viewport.cancelDisconnectGraceRestore();
    const std::string kind = request.deviceKind == "tablet" ? "tablet" : "phone";

    if (request.hasDefaultZoomOverride) {
        const std::int32_t steps = std::clamp(request.defaultZoomSteps, MobileZoomBook::kMinSteps, MobileZoomBook::kMaxSteps);
        MobileZoomBook& book = viewport.zoomBook();
        std::int32_t& defaultSteps = kind == "tablet" ? book.defaultTabletSteps : book.defaultPhoneSteps;
        // Compared after clamping, so a repeated or equally clamped value neither clears this
        // kind's stored steps nor writes the file. The other kind is untouched.
        if (steps != defaultSteps) {
            defaultSteps = steps;
            (kind == "tablet" ? book.tabletSteps : book.phoneSteps).clear();
            // A failed write leaves the new defaults in memory only.
            if (!writeFileAtomically(viewport.zoomBookURL(), book.encode()))
                services_.logger.warn("MOBILE_VP", "zoom book not saved: " + viewport.zoomBookURL().string());
        }
    }

    if (request.forceRestoreAll || !request.enabled) {
        // The mobile virtual display stays while the desktop's virtual-display capture uses it.
        viewport.restoreAll(!effective);
        finishMobileViewportRequest(request);
        return;
    }

    // Small or zero sizes are raised: a 0 by 0 canvas becomes 200 by 200 points, a ratio of 0
    // becomes 1. A requested grace of 600 seconds becomes 120; without an override it is 15.
    MobileViewportSpec spec{
        .enabled = true,
        .canvasWidthPt = std::max(200.0, static_cast<double>(request.canvasWidthPt)),
        .canvasHeightPt = std::max(200.0, static_cast<double>(request.canvasHeightPt)),
        .devicePixelRatio = std::max(1.0, static_cast<double>(request.devicePixelRatio)),
        .preferredBaseWidth = request.preferredBaseWidth,
        .deviceKind = kind,
        .targetWindowID = request.targetWindowID,
        .heightOverflowPolicy = request.heightOverflowPolicy,
        .deferRestoreUntilDisconnect = request.deferRestoreUntilDisconnect,
        .disconnectGraceSecs = request.hasDisconnectGraceOverride
                                   ? std::min(request.disconnectGraceSecs, kMaxDisconnectGraceSecs)
                                   : 15u,
    };
    // Copied before the new spec replaces it, because the fit below needs both.
    const std::optional<MobileViewportSpec> previous = viewport.activeSpec();
    viewport.setActiveSpec(spec);

    const std::uint32_t target = request.targetWindowID;
    if (target != 0) viewport.cancelSwitchRestore(target);
    std::vector<std::uint32_t> others = viewport.placedWindowIDs();
    std::erase(others, target);
    for (const std::uint32_t id : others) {
        // The pending check keeps the first deadline: a second request after 1000 ms leaves the
        // restore due at 1500 ms, not 2500.
        if (!spec.deferRestoreUntilDisconnect) {
            // A window the phone switched away from goes back shortly after.
            if (viewport.hasPlacedRecord(id) && !viewport.hasPendingSwitchRestore(id))
                viewport.scheduleDebouncedSwitchRestore(id, kSwitchRestoreDelay);
        } else {
            // A restore scheduled under an earlier request without deferral would otherwise still
            // fire.
            viewport.cancelSwitchRestore(id);
        }
    }

    // There is no single window to fit. The spec stays active, and with target 0 forwardTopology
    // uses it to fit a window that turns up later.
    if (target == 0 || target == kFullDesktopWindowID) {
        finishMobileViewportRequest(request);
        return;
    }
    if (!services_.permissions.accessibilityTrusted()) {
        services_.logger.warn("MOBILE_VP", "Accessibility permission missing; cannot fit window " + std::to_string(target));
        finishMobileViewportRequest(request);
        return;
    }
    // The request is captured by value, since the caller's reference may be gone when the fit
    // completes.
    viewport.fitTargetWindow(spec, previous, request.fontZoomDelta, [weak = QPointer<AppState>(this), request] {
        if (weak) weak->finishMobileViewportRequest(request);
    });
}

// The capture manager gets the target before it syncs its windows, so that the sync can take it
// into account.
void AppState::finishMobileViewportRequest(const MobileViewportRequest& request) {
    services_.neighbours.inputInjector.setMobileViewportTarget(false, 0);
    services_.neighbours.captureManager.onMobileViewportTargetReceived(request.enabled, request.targetWindowID);
    services_.neighbours.captureManager.syncAppWindows(true);
    if (request.targetWindowID != 0) pushHostAppListToClient(false);
}

}  // namespace quorvi::app

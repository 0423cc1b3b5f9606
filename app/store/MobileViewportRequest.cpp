/*
 * Converts a decoded control event into a complete request by starting from a default-constructed
 * object and overwriting only the fields the event carries. Values are copied without range
 * checks, so code using the request must handle extremes itself.
 */
#include "app/store/MobileViewportRequest.hpp"

namespace quorvi::app {

MobileViewportRequest MobileViewportRequest::fromEvent(const ControlEventMessage& event) {
    MobileViewportRequest request;
    // Each fallback is the field's own initial value, which keeps the defaults in the struct
    // alone. An event with only a width of 390 yields 390 by 960 at ratio 2.
    request.enabled = event.enabled.value_or(request.enabled);
    request.canvasWidthPt = event.canvas_width_pt.value_or(request.canvasWidthPt);
    request.canvasHeightPt = event.canvas_height_pt.value_or(request.canvasHeightPt);
    request.devicePixelRatio = event.device_pixel_ratio.value_or(request.devicePixelRatio);
    request.preferredBaseWidth = event.preferred_base_width.value_or(request.preferredBaseWidth);
    request.deviceKind = event.device_kind.value_or(request.deviceKind);
    request.targetWindowID = event.target_window_id.value_or(request.targetWindowID);
    request.fontZoomDelta = event.font_zoom_delta.value_or(request.fontZoomDelta);
    // The flag and its value are copied independently: steps of 2 may be sent or default, and a
    // sent 0 stays 0.
    request.hasDefaultZoomOverride = event.has_default_zoom_override.value_or(request.hasDefaultZoomOverride);
    request.defaultZoomSteps = event.default_zoom_steps.value_or(request.defaultZoomSteps);
    request.heightOverflowPolicy = event.height_overflow_policy.value_or(request.heightOverflowPolicy);
    request.deferRestoreUntilDisconnect =
        event.defer_restore_until_disconnect.value_or(request.deferRestoreUntilDisconnect);
    request.hasDisconnectGraceOverride =
        event.has_disconnect_grace_override.value_or(request.hasDisconnectGraceOverride);
    request.disconnectGraceSecs = event.disconnect_grace_secs.value_or(request.disconnectGraceSecs);
    request.forceRestoreAll = event.force_restore_all.value_or(request.forceRestoreAll);
    return request;
}

}  // namespace quorvi::app

/*
 * Forwards a keyframe request only when the shared per-window instants accept `now`, so a burst of
 * dropped frames costs one request.
 */
#include "core/session/webrtc/KeyframeRecovery.hpp"

namespace quorvi::session {

void trigger_host_keyframe_recovery(EnvelopeSender& app_control, WindowInstants& recovery_requests,
                                    std::uint32_t window_id, std::chrono::steady_clock::time_point now) {
    if (!recovery_requests.set_if_older(window_id, now, kKeyframeRecoveryInterval)) return;
    protocol::RequestKeyframe request;
    request.window_id = window_id;
    // The result is ignored: a lost request is not retried here.
    app_control.try_send(protocol::ControlEnvelope{0, request});
}

}  // namespace quorvi::session

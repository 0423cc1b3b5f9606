#pragma once

// Asks the host application for a keyframe of a window whose frames the bridge had to drop, at
// most once per window every 350 ms.

#include "core/session/SessionQueues.hpp"
#include "core/session/webrtc/BridgeState.hpp"

#include <chrono>
#include <cstdint>

namespace quorvi::session {

inline constexpr auto kKeyframeRecoveryInterval = std::chrono::milliseconds(350);

// Queues RequestKeyframe { window_id } (seq 0) for the application without waiting, unless the
// window had a request less than 350 ms before `now`; a full or closed queue loses it.
void trigger_host_keyframe_recovery(EnvelopeSender& app_control, WindowInstants& recovery_requests,
                                    std::uint32_t window_id,
                                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace quorvi::session

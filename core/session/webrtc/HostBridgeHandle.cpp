/*
 * Lets the session pass control envelopes, media frames and ICE candidates to the bridge loop
 * without waiting for it. Sends first check the shared flags, then go through offer(), which
 * queues a command and wakes the loop. Video is also filtered here: after a window loses a delta
 * frame, its later ones are held back until a keyframe comes.
 */
#include "core/session/webrtc/HostBridgeHandle.hpp"

#include "core/session/webrtc/BridgeMedia.hpp"
#include "core/session/webrtc/KeyframeRecovery.hpp"
#include "core/wan/IpAddressClass.hpp"
#include "core/wan/PhysicalLanPeer.hpp"
#include "core/wan/SocketAddressText.hpp"

namespace quorvi::session {

HostBridgeHandle::HostBridgeHandle(BridgeCommandSender commands, EnvelopeSender app_control,
                                   std::shared_ptr<BridgeState> state)
    : commands_(std::move(commands)), app_control_(std::move(app_control)), state_(std::move(state)) {}

HostBridgeHandle::~HostBridgeHandle() {
    // The loop notices the closed command queue at its next wake-up: make that now.
    commands_.reset();
    state_->waker->wake();
}

TrySend HostBridgeHandle::offer(BridgeCommand command) {
    const auto result = commands_.try_send(command);
    if (result == TrySend::Sent) state_->waker->wake();
    return result;
}

void HostBridgeHandle::stop() {
    // The flags fall first, so later sends are refused at once, before the loop gets to the
    // command.
    state_->mark_ended();
    offer(Shutdown{});
}

bool HostBridgeHandle::try_send_control_payload(protocol::SharedBytes payload) {
    if (!state_->alive || !state_->control_open) return false;
    return offer(SendControl{std::move(payload)}) == TrySend::Sent;
}

// False means that the bridge is down or has no open media channel. A frame dropped further down
// still gives true, so true is no proof of sending.
bool HostBridgeHandle::try_send_media(std::uint8_t kind, protocol::SharedBytes frame) {
    if (!state_->alive || !state_->media_open) return false;
    const auto mark = video_frame_mark(kind, frame);
    if (mark) {
        if (mark->keyframe) {
            state_->keyframe_wait.erase(mark->window_id);
        } else if (state_->keyframe_wait.contains(mark->window_id)) {
            trigger_host_keyframe_recovery(app_control_, state_->recovery_requests, mark->window_id);
            return true;
        }
    }
    // Delta frames build on earlier ones, so losing one makes the window wait for a keyframe and
    // triggers recovery.
    if (offer(SendMedia{kind, std::move(frame)}) != TrySend::Sent && mark && !mark->keyframe) {
        state_->keyframe_wait.set(mark->window_id, WindowInstants::Clock::now());
        trigger_host_keyframe_recovery(app_control_, state_->recovery_requests, mark->window_id);
    }
    return true;
}

void HostBridgeHandle::add_remote_ice_candidate(std::string candidate) { offer(AddRemoteCandidate{std::move(candidate)}); }

std::optional<transport::LinkTelemetry> HostBridgeHandle::link_telemetry() const {
    if (!state_->alive || (!state_->control_open && !state_->media_open)) return std::nullopt;
    transport::LinkTelemetry telemetry;
    telemetry.rtt_ms = state_->rtt_ms;
    const auto remote = state_->last_remote_addr();
    if (!remote) {
        telemetry.remote = "webrtc://p2p";
        telemetry.mode = transport::LinkMode::WanDirect;
        return telemetry;
    }
    telemetry.remote = "webrtc://" + wan::socket_address_text(*remote);
    if (wan::is_lan_or_private_ip(remote->address())) {
        telemetry.mode = transport::LinkMode::Lan;
        telemetry.physical_lan = wan::is_verified_physical_lan_peer(remote->address());
    } else {
        telemetry.mode = transport::LinkMode::WanDirect;
    }
    return telemetry;
}

}  // namespace quorvi::session

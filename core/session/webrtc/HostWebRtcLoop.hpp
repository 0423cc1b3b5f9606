#pragma once

// The host's WebRTC bridge loop: the one user of the connection object. It owns the bridge's UDP
// sockets, feeds the engine every datagram and timer tick, sends what the engine wants sent,
// reacts to its events and carries out the handle's commands. Control envelopes travel both
// ways on "quorvi-ctrl", video and audio from the host on "quorvi-media", cut into data-channel
// pieces. The loop answers the browser's Ping itself. When it ends, for whatever reason, its
// flags fall and the session's traffic returns to QUIC.

#include "core/session/SessionQueues.hpp"
#include "core/session/webrtc/BoundCandidateSocket.hpp"
#include "core/session/webrtc/BridgeCommand.hpp"
#include "core/session/webrtc/BridgeState.hpp"
#include "core/webrtc/RtcEngine.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

inline constexpr auto kBridgeNegotiationLimit = std::chrono::seconds(15);
// Milliseconds that replace kBridgeNegotiationLimit, for tests that must see the limit pass.
inline constexpr const char* kBridgeNegotiationLimitVariable = "QUORVI_WEBRTC_NEGOTIATION_MS";

// kBridgeNegotiationLimit, unless the variable holds a positive whole number of milliseconds.
std::chrono::steady_clock::duration bridge_negotiation_limit();

struct HostLoopParts {
    std::unique_ptr<webrtc::RtcEngine> engine;
    std::vector<BoundCandidateSocket> sockets;
    BridgeCommandReceiver commands;
    BytesSender signal_tx;
    EnvelopeSender app_control;
    std::shared_ptr<BridgeState> state;
    // Both channels must have been open within this time of the start.
    std::chrono::steady_clock::duration negotiation_limit = kBridgeNegotiationLimit;
};

// Runs until the bridge ends; to be spawned on the strand of `parts.state->waker`.
boost::asio::awaitable<void> run_host_webrtc_loop(HostLoopParts parts);

}  // namespace quorvi::session

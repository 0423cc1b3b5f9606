#pragma once

// The host's acceptance of a browser's WebRTC offer, run as a task of its own for each offer that
// arrives on the control stream.

#include "core/error/QuorviError.hpp"
#include "core/session/SessionQueues.hpp"
#include "core/session/SessionState.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvi::session {

struct OfferAcceptanceInputs {
    std::string offer_sdp;
    BytesSender signal_tx;
    EnvelopeSender app_control;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    std::shared_ptr<UpgradeHold> upgrade_hold;
    std::shared_ptr<PendingIceCandidates> pending_candidates;
};

// Answers the offer (the answer goes out through `signal_tx`) and starts the bridge loop.
//
// Seam: the WebRTC stack is not part of the runtime yet. Until it is, every offer is refused
// with Protocol "WebRTC bridge not available", and the session stays on QUIC.
boost::asio::awaitable<Result<std::shared_ptr<WebRtcBridgeHandle>>> accept_browser_webrtc_offer(
    std::string offer_sdp, bool probe_srflx, BytesSender signal_tx, EnvelopeSender app_control);

// What the acceptance task does with the outcome: a new bridge gets the buffered remote
// candidates in arrival order and is installed in the slot (the hold is left as it is); a
// failure is logged as a warning and clears the hold.
void finish_offer_acceptance(Result<std::shared_ptr<WebRtcBridgeHandle>> outcome, const OfferAcceptanceInputs& inputs);

// Runs accept_browser_webrtc_offer and finish_offer_acceptance as a task of its own.
void spawn_offer_acceptance(const boost::asio::any_io_executor& executor, OfferAcceptanceInputs inputs);

}  // namespace quorvi::session

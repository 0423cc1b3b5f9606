#pragma once

// The host's acceptance of a browser's WebRTC offer, run as a task of its own for each offer that
// arrives on the control stream.

#include "core/error/QuorviError.hpp"
#include "core/session/SessionQueues.hpp"
#include "core/session/SessionState.hpp"
#include "core/session/WebRtcBridgeHandle.hpp"
#include "core/session/webrtc/HostWebRtcLoop.hpp"
#include "core/session/webrtc/IceSockets.hpp"
#include "core/session/webrtc/SessionOffers.hpp"

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvi::webrtc {
class RtcEngine;
}

namespace quorvi::session {

struct OfferAcceptanceInputs {
    std::string offer_sdp;
    BytesSender signal_tx;
    EnvelopeSender app_control;
    std::shared_ptr<WebRtcBridgeSlot> bridge;
    std::shared_ptr<UpgradeHold> upgrade_hold;
    std::shared_ptr<PendingIceCandidates> pending_candidates;
    // The offer's number (WebRtcBridgeSlot::begin_offer).
    std::uint64_t offer = 0;
    std::shared_ptr<SessionOffers> offers;
};

// How an acceptance finds its local addresses, and whether it is still wanted.
struct OfferAcceptanceOptions {
    std::function<HostIceAddresses()> addresses = host_ice_addresses;
    // Asked before the answer goes out: false once a newer offer came, and nothing is answered.
    std::function<bool()> still_wanted = [] { return true; };
    std::chrono::steady_clock::duration negotiation_limit = bridge_negotiation_limit();
    // The session's certificate, check budget and peer address; none: a certificate of its own,
    // a budget of its own and no peer to hold loopback candidates to.
    std::shared_ptr<SessionOffers> session;
};

// A WebRTC engine with the bridge's configuration (full ICE, answerer roles, 4 MiB of unsent
// data-channel bytes at most), started now. With `session`, it presents the session's
// certificate, draws on its check budget and takes loopback candidates only at its peer's address.
Result<std::unique_ptr<webrtc::RtcEngine>> new_rtc_engine(SessionOffers* session = nullptr);

// What a failed acceptance does: a warning that the session stays on QUIC, and the hold cleared.
void report_offer_failure(const QuorviError& error, UpgradeHold& hold);

// Answers the offer (the answer goes out through `signal_tx`, seq 0, empty mid, mline 0) and
// starts the bridge loop on a strand of `executor`'s context. With `probe_srflx`, a public
// mapping of the first private IPv4 socket joins the answer's candidates.
boost::asio::awaitable<Result<std::shared_ptr<WebRtcBridgeHandle>>> accept_browser_webrtc_offer(
    std::string offer_sdp, bool probe_srflx, BytesSender signal_tx, EnvelopeSender app_control,
    OfferAcceptanceOptions options = {});

// What the acceptance task does with the outcome, unless a newer offer came meanwhile (then it
// does nothing): a new bridge gets the buffered remote candidates in arrival order and is
// installed in the slot (the hold is left as it is); a failure is logged as a warning and clears
// the hold.
void finish_offer_acceptance(Result<std::shared_ptr<WebRtcBridgeHandle>> outcome, const OfferAcceptanceInputs& inputs);

// Runs accept_browser_webrtc_offer and finish_offer_acceptance as a task of its own.
void spawn_offer_acceptance(const boost::asio::any_io_executor& executor, OfferAcceptanceInputs inputs,
                            OfferAcceptanceOptions options = {});

}  // namespace quorvi::session

#include "core/session/OfferAcceptance.hpp"

#include "core/session/SessionLog.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quorvi::session {

namespace asio = boost::asio;

asio::awaitable<Result<std::shared_ptr<WebRtcBridgeHandle>>> accept_browser_webrtc_offer(std::string, bool,
                                                                                           BytesSender,
                                                                                           EnvelopeSender) {
    co_return fail(QuorviError::protocol("WebRTC bridge not available"));
}

void finish_offer_acceptance(Result<std::shared_ptr<WebRtcBridgeHandle>> outcome, const OfferAcceptanceInputs& inputs) {
    if (!outcome) {
        log_warn("host WebRTC offer acceptance failed; the session stays on its QUIC path: {}",
                 outcome.error().to_string());
        inputs.upgrade_hold->clear();
        return;
    }
    auto handle = *std::move(outcome);
    for (auto& candidate : inputs.pending_candidates->take_all()) handle->add_remote_ice_candidate(std::move(candidate));
    inputs.bridge->install(std::move(handle));
}

namespace {

asio::awaitable<void> run_offer_acceptance(OfferAcceptanceInputs inputs) {
    auto accepting = accept_browser_webrtc_offer(inputs.offer_sdp, true, inputs.signal_tx, inputs.app_control);
    auto outcome = co_await std::move(accepting);
    finish_offer_acceptance(std::move(outcome), inputs);
}

}  // namespace

void spawn_offer_acceptance(const asio::any_io_executor& executor, OfferAcceptanceInputs inputs) {
    asio::co_spawn(executor, run_offer_acceptance(std::move(inputs)), asio::detached);
}

}  // namespace quorvi::session

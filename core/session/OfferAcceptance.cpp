/*
 * Answers a browser's WebRTC offer and installs the bridge that comes of it.
 * spawn_offer_acceptance starts a detached task; accept_on_strand builds engine, sockets, answer
 * and bridge loop on one strand, and finish_offer_acceptance installs the handle or reports the
 * failure. A newer offer may arrive at any point, so the offer's number is checked before the
 * answer is built, before it is sent and again when the outcome is handled. Until a bridge is
 * installed, media can stay on the QUIC path.
 */
#include "core/session/OfferAcceptance.hpp"

#include "core/async/AwaitOn.hpp"
#include "core/session/SessionLog.hpp"
#include "core/session/webrtc/HostBridgeHandle.hpp"
#include "core/session/webrtc/HostWebRtcLoop.hpp"
#include "core/session/webrtc/SrflxProbe.hpp"
#include "core/webrtc/RtcEngine.hpp"
#include "core/wan/SocketAddressText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

namespace quorvi::session {

namespace asio = boost::asio;

namespace {

// The socket the srflx probe uses: the first one on a private IPv4 address.
const BoundCandidateSocket* probe_socket(const std::vector<BoundCandidateSocket>& sockets) {
    // Looks at the front entry alone; when that is IPv6 or loopback, the offer is answered without
    // an srflx candidate. The pointer refers into the vector, so it must be used before the
    // sockets are moved on.
    if (sockets.empty()) return nullptr;
    const auto& ip = sockets.front().local_addr.address();
    return ip.is_v4() && !ip.is_loopback() ? &sockets.front() : nullptr;
}

asio::awaitable<void> add_srflx_candidate(webrtc::RtcEngine& engine, const BoundCandidateSocket& probe) {
    auto probing = probe_srflx_on_socket(*probe.socket);
    const auto external = co_await std::move(probing);
    // The srflx candidate is an extra: without an external address, or if no candidate can be made
    // from it, the acceptance goes on with the candidates already there.
    if (!external) co_return;
    auto candidate = webrtc::make_srflx_candidate(*external, probe.local_addr);
    if (!candidate) co_return;
    log_debug("WebRTC Host gathered STUN srflx candidate ext_addr={} base_addr={}", wan::socket_address_text(*external),
              wan::socket_address_text(probe.local_addr));
    engine.add_local_candidate(*candidate);
}

// The acceptance itself, on the strand the bridge loop will run on.
asio::awaitable<Result<std::shared_ptr<WebRtcBridgeHandle>>> accept_on_strand(LoopWaker::Strand strand,
                                                                                std::string offer_sdp, bool probe_srflx,
                                                                                BytesSender signal_tx,
                                                                                EnvelopeSender app_control,
                                                                                OfferAcceptanceOptions options) {
    // Parsing comes first, so a malformed offer costs neither an engine nor a socket.
    auto offer = webrtc::parse_sdp_offer(offer_sdp);
    if (!offer) co_return fail(QuorviError::protocol("invalid WebRTC SDP offer: " + offer.error()));
    auto engine = new_rtc_engine(options.session.get());
    if (!engine) co_return fail(engine.error());

    auto sockets = bind_host_ice_sockets(**engine, strand, options.addresses());
    if (sockets.empty()) co_return fail(QuorviError::wan("failed to bind any UDP sockets for WebRTC ICE"));
    // Done before accept_offer, so that the engine already knows the candidate when it makes the
    // answer.
    if (const auto* probe = probe_srflx ? probe_socket(sockets) : nullptr) {
        auto adding = add_srflx_candidate(**engine, *probe);
        co_await std::move(adding);
    }
    // A newer offer came while this one waited for its probe: it is answered instead.
    if (!options.still_wanted()) co_return fail(QuorviError::protocol("WebRTC offer superseded by a newer offer"));

    auto answer = (*engine)->accept_offer(*offer);
    if (!answer) co_return fail(QuorviError::protocol("the WebRTC stack refused the offer: " + answer.error()));
    protocol::WebRtcSignal signal;
    signal.kind = protocol::WebRtcSignalKind::Answer;
    signal.sdp_or_candidate = answer->to_sdp();
    auto frame = protocol::encode_control(protocol::ControlEnvelope{0, std::move(signal)});
    if (!frame) co_return fail(frame.error());
    // The last check before the answer leaves. A newer offer that comes after this is caught by
    // finish_offer_acceptance, which then drops the bridge.
    if (!options.still_wanted()) co_return fail(QuorviError::protocol("WebRTC offer superseded by a newer offer"));
    auto sending = signal_tx.send(*std::move(frame));
    co_await std::move(sending);

    auto waker = std::make_shared<LoopWaker>(strand);
    // Handle and loop are the two ends of one bridge: they share this state, and the commands sent
    // through the handle's queue are received by the loop.
    auto state = std::make_shared<BridgeState>(waker);
    auto [commands_tx, commands_rx] = make_bounded_queue<BridgeCommand>(kBridgeCommandCapacity);
    // Takes a copy of `app_control`, and must come before the spawn below, which moves the
    // original into the loop.
    auto handle = std::make_shared<HostBridgeHandle>(std::move(commands_tx), app_control, state);
    // From here the loop owns the engine and sockets. `signal_tx` moves along too, which is why
    // the answer has to be sent earlier.
    asio::co_spawn(waker->strand(),
                   run_host_webrtc_loop(HostLoopParts{*std::move(engine), std::move(sockets), std::move(commands_rx),
                                                      std::move(signal_tx), std::move(app_control), state,
                                                      options.negotiation_limit}),
                   asio::detached);
    co_return std::shared_ptr<WebRtcBridgeHandle>(std::move(handle));
}

}  // namespace

// Without a session the engine is created with no budget, peer or certificate passed in. With one,
// all three come from the session, and a certificate that cannot be had fails the call before an
// engine is made.
Result<std::unique_ptr<webrtc::RtcEngine>> new_rtc_engine(SessionOffers* session) {
    webrtc::RtcConfig config;
    config.max_buffered_bytes = 4 * 1024 * 1024;
    const auto now = std::chrono::steady_clock::now();
    if (session == nullptr) {
        auto engine = webrtc::RtcEngine::create(config, now);
        // This overload reports its error as text, which is wrapped here; the result of the
        // overload that takes a certificate is returned as it comes.
        if (!engine) return fail(QuorviError::protocol("failed to create the WebRTC engine: " + engine.error()));
        return *std::move(engine);
    }
    config.ice.check_budget = session->check_budget();
    config.ice.signalling_peer = session->peer();
    auto certificate = session->certificate();
    if (!certificate) return fail(certificate.error());
    return webrtc::RtcEngine::create(config, now, *std::move(certificate));
}

void report_offer_failure(const QuorviError& error, UpgradeHold& hold) {
    log_warn("host WebRTC offer acceptance failed; the session stays on its peer-to-peer QUIC path: {}", error.to_string());
    // While the hold lasts, the media senders skip frames meant for QUIC. Clearing it lets them
    // resume at once instead of when its time runs out.
    hold.clear();
}

asio::awaitable<Result<std::shared_ptr<WebRtcBridgeHandle>>> accept_browser_webrtc_offer(std::string offer_sdp,
                                                                                           bool probe_srflx,
                                                                                           BytesSender signal_tx,
                                                                                           EnvelopeSender app_control,
                                                                                           OfferAcceptanceOptions options) {
    // The bridge's sockets, engine and loop live on one strand, the acceptance included.
    const LoopWaker::Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    // The strand is passed twice: as the place where the acceptance runs, and as the value it uses
    // to bind the sockets and start the loop.
    auto accepting = async::await_on(strand, accept_on_strand(strand, std::move(offer_sdp), probe_srflx, std::move(signal_tx),
                                                              std::move(app_control), std::move(options)));
    co_return co_await std::move(accepting);
}

void finish_offer_acceptance(Result<std::shared_ptr<WebRtcBridgeHandle>> outcome, const OfferAcceptanceInputs& inputs) {
    // Comes before the look at the outcome, because an outdated failure must not clear a hold that
    // now serves the newer offer. The "superseded" errors from accept_on_strand end here as well.
    if (!inputs.bridge->is_latest_offer(inputs.offer)) {
        log_debug("WebRTC offer acceptance outdated by a newer offer; its bridge is dropped");
        return;
    }
    if (!outcome) return report_offer_failure(outcome.error(), *inputs.upgrade_hold);
    // The number is passed again because a newer offer can arrive after the check above; a false
    // result means this one lost, and the hold is left alone. The pending candidates go along with
    // the new handle.
    if (!inputs.bridge->install_for_offer(inputs.offer, *std::move(outcome), *inputs.pending_candidates)) {
        log_debug("WebRTC offer acceptance outdated by a newer offer; its bridge is dropped");
    }
}

namespace {

asio::awaitable<void> run_offer_acceptance(OfferAcceptanceInputs inputs, OfferAcceptanceOptions options) {
    // Captures copies of the bridge pointer and the number, so the check stays valid wherever the
    // options are moved. This and the next line replace whatever the caller had set.
    options.still_wanted = [bridge = inputs.bridge, offer = inputs.offer] { return bridge->is_latest_offer(offer); };
    options.session = inputs.offers;
    // The fields are copied, not moved, since finish_offer_acceptance still needs `inputs`
    // afterwards.
    auto accepting = accept_browser_webrtc_offer(inputs.offer_sdp, true, inputs.signal_tx, inputs.app_control,
                                                 std::move(options));
    auto outcome = co_await std::move(accepting);
    finish_offer_acceptance(std::move(outcome), inputs);
}

}  // namespace

void spawn_offer_acceptance(const asio::any_io_executor& executor, OfferAcceptanceInputs inputs,
                            OfferAcceptanceOptions options) {
    // Returns without waiting; the outcome shows in the bridge slot, the hold and the log.
    asio::co_spawn(executor, run_offer_acceptance(std::move(inputs), std::move(options)), asio::detached);
}

}  // namespace quorvi::session

/*
 * Receives the session's control stream in one loop that takes decoded envelopes one at a time and
 * either deals with them on the spot or passes them to the application's queue. Probe requests
 * become frames in the outgoing control queue, while probe responses wake the waiter registered
 * under their id. WebRTC offers go to a separate acceptance task, which shares the bridge slot,
 * the upgrade hold and the pending ICE candidates with the loop. The loop therefore resets that
 * shared state before it starts the task.
 */
#include "core/session/BufferedControlReader.hpp"
#include "core/session/ControlLoops.hpp"
#include "core/session/DiagProbeAnswer.hpp"
#include "core/session/LocalOnlyRecords.hpp"
#include "core/session/OfferAcceptance.hpp"
#include "core/session/SessionLog.hpp"

#include <atomic>
#include <chrono>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using protocol::ControlEnvelope;
using protocol::WebRtcSignal;
using protocol::WebRtcSignalKind;

namespace {

constexpr auto kOfferUpgradeHold = std::chrono::milliseconds(1800);

// Counts the answers of one session that are built and not yet written.
class AnswerBudget {
public:
    // A lease on one answer, or nothing when the budget is spent.
    std::shared_ptr<const void> try_lease() {
        // Claims a place first and checks afterwards: fetch_add returns the count before the
        // addition, so with a limit of 4 the values 0 to 3 get a lease, and a fifth claim sees 4
        // and takes its increment back.
        if (in_flight_->fetch_add(1) >= kMaxOutstandingProbeAnswers) {
            in_flight_->fetch_sub(1);
            return nullptr;
        }
        return std::make_shared<const Lease>(in_flight_);
    }

private:
    // Gives its place back on destruction. The caller holds it as shared_ptr<const void>, which
    // still runs this destructor when the last copy goes.
    struct Lease {
        explicit Lease(std::shared_ptr<std::atomic<std::size_t>> count) : count(std::move(count)) {}
        ~Lease() { count->fetch_sub(1); }
        std::shared_ptr<std::atomic<std::size_t>> count;
    };
    // Shared with every lease, because an answer still waiting to be written can outlive the
    // reader that owns this budget.
    std::shared_ptr<std::atomic<std::size_t>> in_flight_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// Takes both arguments by value: it runs detached, so its own frame must keep the sender and the
// item alive even after the reader is gone.
asio::awaitable<void> queue_when_room(ControlFrameSender control_tx, OutgoingControl item) {
    auto sending = control_tx.send(std::move(item));
    co_await std::move(sending);
}

class ControlReader {
public:
    // Relies on the members' declaration order: in_ is filled first, then frames_ takes the stream
    // out of it and offers_ reads the peer's address from its backend. After this in_.stream is
    // moved from and must not be used.
    ControlReader(ControlReaderInputs inputs, asio::any_io_executor executor)
        : in_(std::move(inputs)),
          frames_(std::move(in_.stream)),
          executor_(std::move(executor)),
          offers_(std::make_shared<SessionOffers>(in_.backend.remote_address().address())) {}

    asio::awaitable<void> run() {
        for (;;) {
            auto reading = frames_.next();
            auto envelope = co_await std::move(reading);
            if (!envelope) {
                log_debug("control stream ended: {}", envelope.error().to_string());
                break;
            }
            if (!handle_locally(*envelope)) {
                // The envelope is moved only after handle_locally has declined it. The next frame
                // is read once this send has completed, which keeps deliveries in order.
                auto delivering = in_.incoming_control.send(*std::move(envelope));
                if (!co_await std::move(delivering)) break;
            }
        }
        in_.bridge->stop_bridge();
        in_.backend.close(0, kReasonControlStreamClosed);
    }

private:
    // True when the envelope was handled here and is not for the application.
    bool handle_locally(ControlEnvelope& envelope) {
        auto& payload = envelope.payload;
        if (const auto* signal = std::get_if<WebRtcSignal>(&payload)) return handle_signal(*signal);
        if (const auto* request = std::get_if<protocol::DiagProbeRequest>(&payload)) {
            answer_probe(envelope.seq, *request);
            return true;
        }
        // Taking the waiter out means that a response arriving after the deadline, when
        // await_answer has already removed the entry, finds nobody and is dropped. It still counts
        // as handled, so the application does not see it.
        if (auto* response = std::get_if<protocol::DiagProbeResponse>(&payload)) {
            if (auto waiter = in_.pending_probes->take(response->probe_id)) waiter->try_send(*response);
            return true;
        }
        if (is_local_only_record(envelope)) {
            log_debug("control envelope dropped: file drop records come from local reception only");
            return true;
        }
        return false;
    }

    // Returns true for each kind acted on here. An Answer leaves the switch and returns false, so
    // run() delivers it to the application like an ordinary envelope.
    bool handle_signal(const WebRtcSignal& signal) {
        switch (signal.kind) {
            case WebRtcSignalKind::Offer:
            {
                const auto now = UpgradeHold::Clock::now();
                // One clock reading serves both the pace check and the hold, which is set to end
                // 1800 ms after this offer.
                const auto verdict = offers_->admit(now);
                in_.upgrade_hold->set(now + kOfferUpgradeHold);
                const auto offer = in_.bridge->begin_offer();
                // The result is discarded on purpose: candidates gathered before this offer belong
                // to an earlier one. This must happen before the acceptance task starts, since
                // candidates stored from here on are meant for it.
                in_.pending_candidates->take_all();
                // An offer past the pace is an offer whose acceptance failed at once: the session
                // stays on QUIC, without a bridge.
                if (verdict == SessionOffers::Verdict::Refused) {
                    report_offer_failure(QuorviError::protocol(fmt::format("more than {} WebRTC offers within a second",
                                                                           SessionOffers::kOffersPerSecond)),
                                         *in_.upgrade_hold);
                    return true;
                }
                if (verdict == SessionOffers::Verdict::RefusedQuietly) {
                    // No acceptance task will run for this offer, so the hold set above has to be
                    // lifted here.
                    in_.upgrade_hold->clear();
                    return true;
                }
                // Acceptance runs as its own task so that the loop can go on reading, including
                // the ICE candidates that follow the offer. The value from begin_offer goes along
                // to tie the task to this offer.
                spawn_offer_acceptance(executor_, OfferAcceptanceInputs{signal.sdp_or_candidate, in_.signal_tx,
                                                                        in_.incoming_control, in_.bridge,
                                                                        in_.upgrade_hold, in_.pending_candidates,
                                                                        offer, offers_});
                return true;
            }
            case WebRtcSignalKind::IceCandidate:
                // Candidates can arrive before there is a bridge. A null handle then parks them in
                // the list that the acceptance task was also given.
                in_.bridge->with_handle([&](WebRtcBridgeHandle* handle) {
                    if (handle != nullptr) {
                        handle->add_remote_ice_candidate(signal.sdp_or_candidate);
                    } else {
                        in_.pending_candidates->push(signal.sdp_or_candidate);
                    }
                });
                return true;
            case WebRtcSignalKind::UpgradeReady:
                in_.upgrade_hold->clear();
                return true;
            case WebRtcSignalKind::FallbackRelay:
                in_.upgrade_hold->clear();
                in_.bridge->stop_bridge();
                return true;
            case WebRtcSignalKind::Answer:
                break;
        }
        return false;
    }

    // Takes the lease before building anything, so a request over the limit costs no echo copy or
    // encoding. If encoding fails, the early return releases the lease.
    void answer_probe(std::uint64_t seq, const protocol::DiagProbeRequest& request) {
        auto lease = answers_.try_lease();
        if (!lease) return;
        auto frame = protocol::encode_control(build_probe_answer(seq, request, in_.host_diag->get()));
        if (!frame) return;
        // The true marks the frame as QUIC-only, so the writer does not offer it to the bridge.
        // The lease travels inside the item and keeps its place taken until the item is destroyed.
        OutgoingControl item{*std::move(frame), true, std::move(lease)};
        if (in_.control_tx.try_send(item) != TrySend::Full) return;
        // Waiting for room here would stop the reading of control frames, so a detached task waits
        // instead. Each such task holds a lease, which limits them to four per session.
        asio::co_spawn(executor_, queue_when_room(in_.control_tx, std::move(item)), asio::detached);
    }

    ControlReaderInputs in_;
    BufferedControlReader frames_;
    asio::any_io_executor executor_;
    AnswerBudget answers_;
    std::shared_ptr<SessionOffers> offers_;
};

}  // namespace

asio::awaitable<void> run_control_reader(ControlReaderInputs inputs) {
    // The reader lives in this coroutine's frame and so outlasts run(), which works on it across
    // suspensions. The tasks it spawns use this coroutine's executor.
    ControlReader reader(std::move(inputs), co_await asio::this_coro::executor);
    auto running = reader.run();
    co_await std::move(running);
}

}  // namespace quorvi::session

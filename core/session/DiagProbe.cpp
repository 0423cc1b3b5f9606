#include "core/session/PeerSession.hpp"

#include "core/async/OwnStrand.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::session {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Whole milliseconds since the Unix epoch, times 1000; 0 before the epoch.
std::uint64_t wall_clock_send_us() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) * 1000 : 0;
}

// The answer of a queued probe, or nothing once `timeout` passed first (its entry is then taken
// back). Owns what it touches: it may outlive a cancelled caller.
asio::awaitable<std::optional<DiagProbeOutcome>> await_answer(QueueReceiver<protocol::DiagProbeResponse> answer_rx,
                                                              std::shared_ptr<PendingProbes> pending_probes,
                                                              std::uint64_t probe_id,
                                                              std::chrono::steady_clock::time_point start,
                                                              std::chrono::milliseconds timeout) {
    asio::steady_timer deadline(co_await asio::this_coro::executor, timeout);
    auto waiting = answer_rx.receive() || deadline.async_wait(asio::use_awaitable);
    auto outcome = co_await std::move(waiting);
    if (auto* answer = std::get_if<0>(&outcome); answer != nullptr && answer->has_value()) {
        const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        co_return DiagProbeOutcome{std::move(**answer), rtt};
    }
    pending_probes->take(probe_id);
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<DiagProbeOutcome>> PeerSession::send_single_diag_probe(
    std::uint32_t echo_bytes, std::chrono::milliseconds timeout) {
    const std::uint64_t probe_id = next_probe_id_.fetch_add(1);
    auto [answer_tx, answer_rx] = make_bounded_queue<protocol::DiagProbeResponse>(1);
    pending_probes_->insert(probe_id, std::move(answer_tx));

    protocol::DiagProbeRequest request;
    request.probe_id = probe_id;
    request.client_send_us = wall_clock_send_us();
    request.echo_bytes = echo_bytes;
    auto frame = protocol::encode_control(protocol::ControlEnvelope{probe_id, std::move(request)});
    if (!frame) {
        pending_probes_->take(probe_id);
        co_return std::nullopt;
    }

    const auto start = std::chrono::steady_clock::now();
    auto queueing = control_tx_.send(OutgoingControl{*std::move(frame), true, nullptr});
    if (!co_await std::move(queueing)) {
        pending_probes_->take(probe_id);
        co_return std::nullopt;
    }

    // The answer and the deadline race on a strand of their own: callers may run on a
    // multi-threaded pool (see run_on_own_strand).
    auto answered = co_await async::run_on_own_strand(
        await_answer(std::move(answer_rx), pending_probes_, probe_id, start, timeout));
    co_return answered ? *std::move(answered) : std::nullopt;
}

}  // namespace quorvi::session

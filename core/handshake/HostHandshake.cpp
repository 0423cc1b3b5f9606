/*
 * Admits one incoming client before any session exists. A LAN connection is put in a holder that
 * closes it when dropped, its first bidirectional stream is awaited, and both stream halves go to
 * the shared admission routine. That routine asks the limiter, reads the Hello, verifies the
 * proof, decides and answers, then hands connection and streams to the session loops. Until that
 * hand-over the connection stays in its holder, so an early return or a dropped task closes it. A
 * refusal is the exception: it takes the connection out to close it with its own code.
 */
#include "core/handshake/HostHandshake.hpp"

#include "core/handshake/AdmissionDecision.hpp"
#include "core/handshake/ChannelAuthProof.hpp"
#include "core/handshake/HandshakeMessages.hpp"
#include "core/handshake/HostRefusal.hpp"
#include "core/handshake/LimiterKey.hpp"
#include "core/identity/IdentityLog.hpp"
#include "core/session/HostDiagSnapshot.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/ControlFrameReader.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::transport {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNoHelloInTime = "no Hello in time";

// `waiting`, or PeerClosed "no Hello in time" when `by` passes first.
template <typename T>
asio::awaitable<Result<T>> before(asio::awaitable<Result<T>> waiting, std::chrono::steady_clock::time_point by) {
    using namespace asio::experimental::awaitable_operators;
    // An absolute time rather than a duration, so several waits can share one deadline; a time
    // already past makes the timer complete at once.
    asio::steady_timer deadline(co_await asio::this_coro::executor, by);
    // The operator cancels the loser and resumes when both operands have ended, so `waiting` must
    // react to cancellation. A failed Result still counts as a finished operand: it wins the race
    // and is handed on unchanged as index 0.
    auto raced = co_await (std::move(waiting) || deadline.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return fail(QuorviError::peer_closed(std::string(kNoHelloInTime)));
    co_return std::get<0>(std::move(raced));
}

}  // namespace

asio::awaitable<Result<handshake::HostHandshakeResult>> complete_host_handshake(CloseOnDrop connection,
                                                                               BackendSendStream send,
                                                                               BackendRecvStream recv,
                                                                               handshake::HostAdmission admission,
                                                                               std::string limiter_key,
                                                                               std::optional<std::chrono::steady_clock::time_point> hello_by) {
    const auto& identity = *admission.identity;
    // A truthy answer means blocked. Asking here spares the host the read and the proof check for
    // a client it would refuse anyway.
    if (admission.limiter.check_allowed(limiter_key)) {
        co_return fail(co_await handshake::refuse(connection, send, recv, handshake::kRateLimitedRefusal));
    }

    auto reading = read_control_frame(recv, handshake::kHelloFrameLimit);
    // Nothing has been read yet: an awaitable starts when it is awaited, so the wrapped read runs
    // wholly under the deadline.
    if (hello_by) reading = before(std::move(reading), *hello_by);
    auto first = co_await std::move(reading);
    if (!first) co_return fail(first.error());
    // Points into `first`, which must stay alive and unmoved until the Hello is moved into the
    // result.
    auto* hello = std::get_if<protocol::Hello>(&first->payload);
    if (!hello) co_return fail(QuorviError::protocol("expected Hello as first control message"));

    // A failed proof does not end the handshake: the key stays empty, the client counts as
    // untrusted, and the access password can still admit it. Trust needs the verified key as well
    // as the device id, which alone is just a claim.
    auto client_key = handshake::verify_channel_auth_proof(hello->public_key, hello->device_id, connection.connection());
    const bool trusted = client_key && identity.is_trusted_authenticated(hello->device_id, *client_key);
    std::optional<std::string_view> access_code;
    if (admission.access_code) access_code = *admission.access_code;
    const auto decision =
        handshake::decide_admission(admission.limiter, limiter_key, trusted, hello->pairing_pin, access_code);
    // The wait comes before the refusing answer is written, so the client cannot learn the outcome
    // sooner. The connection is still held, and dropping the task here closes it.
    if (decision.delay_refusal) {
        asio::steady_timer delay(co_await asio::this_coro::executor, handshake::kWrongPasswordDelay);
        co_await delay.async_wait(asio::use_awaitable);
    }

    if (decision.refusal) co_return fail(co_await handshake::refuse(connection, send, recv, *decision.refusal));

    const auto frame = protocol::encode_control(handshake::make_accepting_hello_ack(
        identity, handshake::create_channel_auth_proof(identity, connection.connection())));
    if (!frame) co_return fail(frame.error());
    if (auto written = co_await send.write_all(frame->span()); !written) co_return fail(written.error());

    const bool web = handshake::peer_is_web(hello->os);
    // Taken after the accepting answer is written, so a failed write still closes through the
    // holder. The earlier refusals return at once, so nothing on this path has emptied it.
    auto admitted = connection.take();
    auto loops = session::spawn_session_loops(co_await asio::this_coro::executor, *std::move(admitted),
                                              std::move(send), std::move(recv), web, hello->os, hello->device_name);
    auto snapshot = admission.host_facts.value_or(session::HostDiagSnapshot::make_default());
    snapshot.host_name = identity.device_name;
    snapshot.host_os = std::string(handshake::kOwnOs);
    loops.session->set_host_diag_snapshot(std::move(snapshot));
    // Moving the Hello must come last, because the session start above still reads its OS and
    // device name.
    co_return handshake::HostHandshakeResult{std::move(*hello), std::move(loops.session), std::move(loops.incoming),
                                             std::move(client_key)};
}

}  // namespace quorvi::transport

namespace quorvi::handshake {

namespace asio = boost::asio;

asio::awaitable<Result<HostHandshakeResult>> accept_lan_incoming_handshake(
    quic::Connection incoming, HostAdmission admission, std::chrono::steady_clock::time_point hello_by) {
    auto key = lan_limiter_key(incoming.remote_address());
    // Set up before the first wait, so a task dropped while the client opens no stream still
    // closes the connection.
    transport::CloseOnDrop held(transport::SessionBackend::lan(incoming), transport::kHandshakeAbortedReason);
    // Named rather than temporaries of the co_await's expression (GCC 12 may destroy such
    // temporaries twice).
    auto opening = transport::before(incoming.accept_bidi(), hello_by);
    auto control = co_await std::move(opening);
    if (!control) {
        identity::log_debug("incoming connection closed before its Hello stream: {}", control.error().to_string());
        // Whatever ended the wait becomes PeerClosed with its detail kept; a passed deadline thus
        // still reads "no Hello in time".
        co_return fail(QuorviError::peer_closed(control.error().detail()));
    }
    // The same time point is passed on, not a fresh span: with 5 s allowed and the stream opened
    // after 3 s, 2 s remain for the Hello.
    co_return co_await transport::complete_host_handshake(
        std::move(held), transport::BackendSendStream::lan(std::move(control->send)),
        transport::BackendRecvStream::lan(std::move(control->recv)), std::move(admission), std::move(key), hello_by);
}

std::optional<identity::TrustedPeer> admitted_client_record(const HostHandshakeResult& admitted) {
    if (!admitted.client_key) return std::nullopt;
    identity::TrustedPeer peer;
    peer.device_id = admitted.hello.device_id;
    peer.device_name = admitted.hello.device_name;
    peer.endpoint_id = *admitted.client_key;
    peer.last_connected_ms = identity::now_epoch_ms();
    peer.allow_inbound = true;
    return peer;
}

}  // namespace quorvi::handshake

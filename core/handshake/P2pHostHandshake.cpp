/*
 * Runs the host's side of peer-to-peer admission: a loop takes attempts from the endpoint, and
 * each one it lets through becomes a detached task that reports to the outcome handler. A permit
 * is taken before the task exists and moves into it, so the number of handshakes in progress stays
 * bounded without the loop waiting for one to finish. Inside the task the connection's own
 * handshake comes first, then the wait for the client's control stream, then the Hello exchange
 * with its admission check.
 */
#include "core/handshake/P2pHostHandshake.hpp"

#include "core/handshake/AdmissionUnderDeadline.hpp"
#include "core/handshake/LimiterKey.hpp"
#include "core/identity/IdentityLog.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/CloseOnDrop.hpp"
#include "core/transport/quic/PermitPool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

namespace quorvi::handshake {

namespace asio = boost::asio;

asio::awaitable<Result<HostHandshakeResult>> accept_p2p_incoming_handshake(
    std::shared_ptr<p2p::IncomingAttempts> endpoint, p2p::P2pAttempt attempt, HostAdmission admission) {
    auto accepting = endpoint->accept(std::move(attempt));
    auto incoming = co_await std::move(accepting);
    if (!incoming) {
        identity::log_debug("incoming peer-to-peer connection aborted before the handshake: {}",
                            incoming.error().to_string());
        co_return fail(QuorviError::peer_closed(incoming.error().detail()));
    }
    auto key = p2p_limiter_key(incoming->remote_id);
    auto connection = incoming->connection;
    // The guard has to exist before the wait below: a client may connect and then open no stream,
    // and when the deadline drops this coroutine there, `held` closes the connection with the
    // aborted reason. It is later moved into complete_host_handshake, so no moment is left without
    // an owner.
    transport::CloseOnDrop held(
        transport::SessionBackend::peer_to_peer(incoming->connection, incoming->remote_id, std::move(incoming->layer)),
        transport::kHandshakeAbortedReason);
    auto waiting = connection.accept_bidi();
    auto control = co_await std::move(waiting);
    if (!control) {
        identity::log_debug("incoming peer-to-peer connection closed before its Hello stream: {}",
                            control.error().to_string());
        co_return fail(QuorviError::peer_closed(control.error().detail()));
    }
    auto completing = transport::complete_host_handshake(
        std::move(held), transport::BackendSendStream::peer_to_peer(std::move(control->send)),
        transport::BackendRecvStream::peer_to_peer(std::move(control->recv)), std::move(admission), std::move(key));
    co_return co_await std::move(completing);
}

asio::awaitable<void> run_p2p_accept_tasks(std::shared_ptr<p2p::IncomingAttempts> endpoint, AdmissionSource admission,
                                           HostAcceptSettings settings, P2pAdmissionTask on_outcome) {
    const auto executor = co_await asio::this_coro::executor;
    auto permits = quic::PermitPool::create(settings.max_concurrent);
    // Handler and source are shared by pointer, so the detached tasks need no copy of their own of
    // either callable.
    auto handler = std::make_shared<const P2pAdmissionTask>(std::move(on_outcome));
    auto source = std::make_shared<const AdmissionSource>(std::move(admission));
    for (;;) {
        auto next = endpoint->next_attempt();
        auto attempt = co_await std::move(next);
        if (!attempt) {
            identity::log_debug("peer-to-peer accept loop ends: {}", attempt.error().to_string());
            co_return;
        }
        // The flag is read only after an attempt has arrived, so clearing it does not wake a loop
        // waiting in next_attempt. The attempt in hand is refused rather than left without an
        // answer; a null `running` means the loop ends only with the endpoint.
        if (settings.running && !settings.running->load()) {
            identity::log_debug("peer-to-peer accept loop ends: the host stopped");
            attempt->attempt.refuse();
            co_return;
        }
        auto permit = permits->try_acquire();
        if (!permit) {
            identity::log_debug("host busy: {} handshakes in progress, peer-to-peer attempt refused",
                                settings.max_concurrent);
            attempt->attempt.refuse();
            continue;
        }
        // Copied out first, because the next statement moves the attempt away.
        const auto client = attempt->remote_id;
        // The closure owns the attempt and a share of the endpoint, since the task may run long
        // after this iteration's locals are gone.
        auto handshake = [endpoint, attempt = *std::move(attempt)](HostAdmission with) {
            return accept_p2p_incoming_handshake(endpoint, attempt, std::move(with));
        };
        // Each connection's task on a strand of its own (see admit_under_deadline).
        asio::co_spawn(asio::make_strand(executor),
                       admit_under_deadline(client, std::move(handshake), std::move(*permit), source,
                                            settings.handshake_timeout, handler),
                       asio::detached);
    }
}

}  // namespace quorvi::handshake

#include "core/handshake/P2pHostHandshake.hpp"

// GCC 12 reports a mismatched operator delete for some coroutine frames (a false positive of its
// coroutine lowering with Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/handshake/LimiterKey.hpp"
#include "core/identity/IdentityLog.hpp"
#include "core/transport/CloseCodes.hpp"
#include "core/transport/CloseOnDrop.hpp"

namespace quorvi::handshake {

namespace asio = boost::asio;

asio::awaitable<Result<HostHandshakeResult>> accept_p2p_incoming_handshake(p2p::P2pEndpoint endpoint,
                                                                          p2p::P2pAttempt attempt,
                                                                          HostAdmission admission) {
    auto accepting = endpoint.accept(std::move(attempt));
    auto incoming = co_await std::move(accepting);
    if (!incoming) {
        identity::log_debug("incoming peer-to-peer connection aborted before the handshake: {}",
                            incoming.error().to_string());
        co_return fail(QuorviError::peer_closed(incoming.error().detail()));
    }
    auto key = p2p_limiter_key(incoming->remote_id);
    auto connection = incoming->connection;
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

}  // namespace quorvi::handshake

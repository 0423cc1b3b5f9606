/*
 * Forwards stream and close operations to one QUIC connection, and uses the backend kind fixed at
 * construction to tag the resulting streams and to shape errors. Each open or accept awaits the
 * engine, turns a failure into this layer's error through connection_error, and otherwise wraps
 * the stream for its kind.
 */
#include "core/transport/SessionBackend.hpp"

#include <fmt/format.h>

namespace quorvi::transport {

namespace asio = boost::asio;

SessionBackend SessionBackend::lan(quic::Connection connection) {
    return SessionBackend(BackendKind::Lan, std::move(connection));
}

SessionBackend SessionBackend::peer_to_peer(quic::Connection connection, const identity::Ed25519PublicKey& remote_id,
                                            std::shared_ptr<p2p::PacketLayer> layer) {
    // The private constructor sets only the kind and connection; the two fields filled in next
    // stay empty on a LAN backend.
    SessionBackend backend(BackendKind::PeerToPeer, std::move(connection));
    backend.remote_id_ = remote_id;
    backend.layer_ = std::move(layer);
    return backend;
}

// A PeerToPeer failure becomes a Wan error naming the operation. On LAN the operation name is
// unused: a QuicConnection error is returned as it is, and another kind is converted to it,
// keeping the detail and the application close.
QuorviError SessionBackend::connection_error(std::string_view operation, const QuorviError& e) const {
    if (kind_ == BackendKind::PeerToPeer) {
        return QuorviError::wan(fmt::format("{} {} failed: {}", kP2pQuicName, operation, e.detail()));
    }
    if (e.kind() == QuorviError::Kind::QuicConnection) return e;
    return QuorviError::quic_connection(e.detail(), e.application_close());
}

// The coroutine reads kind_ after resuming, so this object must outlive the awaitable.
asio::awaitable<Result<BackendSendStream>> SessionBackend::open_uni() {
    auto stream = co_await connection_.open_uni();
    if (!stream) co_return fail(connection_error("open_uni", stream.error()));
    if (kind_ == BackendKind::PeerToPeer) co_return BackendSendStream::peer_to_peer(*std::move(stream));
    co_return BackendSendStream::lan(*std::move(stream));
}

asio::awaitable<Result<BackendRecvStream>> SessionBackend::accept_uni() {
    auto stream = co_await connection_.accept_uni();
    if (!stream) co_return fail(connection_error("accept_uni", stream.error()));
    if (kind_ == BackendKind::PeerToPeer) co_return BackendRecvStream::peer_to_peer(*std::move(stream));
    co_return BackendRecvStream::lan(*std::move(stream));
}

namespace {

// Gives both halves the same tag, so a bidirectional stream never mixes kinds.
BackendBidiStream tagged(BackendKind kind, quic::BidiStream stream) {
    if (kind == BackendKind::PeerToPeer) {
        return {BackendSendStream::peer_to_peer(std::move(stream.send)),
                BackendRecvStream::peer_to_peer(std::move(stream.recv))};
    }
    return {BackendSendStream::lan(std::move(stream.send)), BackendRecvStream::lan(std::move(stream.recv))};
}

}  // namespace

asio::awaitable<Result<BackendBidiStream>> SessionBackend::open_bidi() {
    auto stream = co_await connection_.open_bidi();
    // The error text says "open_bi", not the method's name.
    if (!stream) co_return fail(connection_error("open_bi", stream.error()));
    co_return tagged(kind_, *std::move(stream));
}

asio::awaitable<Result<BackendBidiStream>> SessionBackend::accept_bidi() {
    auto stream = co_await connection_.accept_bidi();
    if (!stream) co_return fail(connection_error("accept_bi", stream.error()));
    co_return tagged(kind_, *std::move(stream));
}

// Copies share the connection, so closing through one closes it for the others too.
void SessionBackend::close(std::uint64_t code, std::string_view reason) { connection_.close(code, reason); }

asio::ip::udp::endpoint SessionBackend::remote_address() const { return connection_.remote_address(); }

}  // namespace quorvi::transport

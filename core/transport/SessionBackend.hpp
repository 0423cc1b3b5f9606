#pragma once

// The connection that carries a session, behind the same operations whichever endpoint made it:
// a connection of the LAN QUIC endpoint, or one of the peer-to-peer endpoint (direct or relayed)
// with the endpoint id its handshake authenticated. A copy is a cheap handle to the same
// connection; copies may be used from any task at once.

#include "core/error/QuorviError.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/transport/BackendStreams.hpp"
#include "core/transport/quic/QuicConnection.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::p2p {
class PacketLayer;
}

namespace quorvi::transport {

// Both halves of a bidirectional stream, tagged after the connection that carries it.
struct BackendBidiStream {
    BackendSendStream send;
    BackendRecvStream recv;
};

class SessionBackend {
public:
    // A connection of the LAN QUIC endpoint (dialled with a pinned or first-use certificate, or
    // accepted by the host's endpoint).
    static SessionBackend lan(quic::Connection connection);
    // A connection of the peer-to-peer endpoint whose handshake authenticated `remote_id`, with
    // the packet layer that carries it (its paths describe the link).
    static SessionBackend peer_to_peer(quic::Connection connection, const identity::Ed25519PublicKey& remote_id,
                                       std::shared_ptr<p2p::PacketLayer> layer);

    BackendKind kind() const noexcept { return kind_; }

    // The send half of a new unidirectional stream. Error: QuicConnection (Lan); Wan
    // "p2p-quic open_uni failed: {}" (PeerToPeer).
    boost::asio::awaitable<Result<BackendSendStream>> open_uni();
    // The receive half of the peer's next unidirectional stream. Error: QuicConnection (Lan);
    // Wan "p2p-quic accept_uni failed: {}" (PeerToPeer).
    boost::asio::awaitable<Result<BackendRecvStream>> accept_uni();
    // The handshakes' control stream: a new bidirectional stream, or the peer's first one.
    // Error: QuicConnection (Lan); Wan "p2p-quic open_bi failed: {}" / "accept_bi failed: {}"
    // (PeerToPeer).
    boost::asio::awaitable<Result<BackendBidiStream>> open_bidi();
    boost::asio::awaitable<Result<BackendBidiStream>> accept_bidi();
    // Closes the connection with an application code and reason; closing again has no effect.
    void close(std::uint64_t code, std::string_view reason);

    // The QUIC engine's peer address: the peer's socket address on a LAN connection, the
    // peer-to-peer endpoint's stable virtual address of the peer on a PeerToPeer one.
    boost::asio::ip::udp::endpoint remote_address() const;

    // The QUIC connection itself, for the keying-material exporter and link telemetry.
    quic::Connection connection() const { return connection_; }

    // PeerToPeer only (nothing, or null, on a LAN connection): the remote endpoint id that the
    // connection's handshake authenticated, and the packet layer whose paths carry it.
    const std::optional<identity::Ed25519PublicKey>& remote_endpoint_id() const noexcept { return remote_id_; }
    const std::shared_ptr<p2p::PacketLayer>& p2p_layer() const noexcept { return layer_; }

private:
    SessionBackend(BackendKind kind, quic::Connection connection) : kind_(kind), connection_(std::move(connection)) {}
    QuorviError connection_error(std::string_view operation, const QuorviError& e) const;

    BackendKind kind_;
    quic::Connection connection_;
    std::optional<identity::Ed25519PublicKey> remote_id_;
    std::shared_ptr<p2p::PacketLayer> layer_;
};

}  // namespace quorvi::transport

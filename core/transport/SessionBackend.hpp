#pragma once

// The connection that carries a session, behind the same operations whichever endpoint made it.
// A copy is a cheap handle to the same connection; copies may be used from any task at once.

#include "core/error/QuorviError.hpp"
#include "core/transport/BackendStreams.hpp"
#include "core/transport/quic/QuicConnection.hpp"

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

namespace quorvi::transport {

class SessionBackend {
public:
    // A connection of the LAN QUIC endpoint (dialled with a pinned or first-use certificate, or
    // accepted by the host's endpoint).
    static SessionBackend lan(quic::Connection connection);

    BackendKind kind() const noexcept { return kind_; }

    // The send half of a new unidirectional stream. Error: QuicConnection.
    boost::asio::awaitable<Result<BackendSendStream>> open_uni();
    // The receive half of the peer's next unidirectional stream. Error: QuicConnection.
    boost::asio::awaitable<Result<BackendRecvStream>> accept_uni();
    // Closes the connection with an application code and reason; closing again has no effect.
    void close(std::uint64_t code, std::string_view reason);

    boost::asio::ip::udp::endpoint remote_address() const;

    // The QUIC connection itself, for the handshakes (control stream, keying-material exporter)
    // and link telemetry.
    quic::Connection connection() const { return connection_; }

private:
    SessionBackend(BackendKind kind, quic::Connection connection)
        : kind_(kind), connection_(std::move(connection)) {}
    BackendKind kind_;
    quic::Connection connection_;
};

}  // namespace quorvi::transport

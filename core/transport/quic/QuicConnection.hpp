#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/ConnectionStats.hpp"
#include "core/transport/quic/QuicStream.hpp"

namespace quorvi::quic {

namespace detail {
class ConnectionCore;
class ConnectionHandle;
class EndpointCore;
}  // namespace detail

// An established QUIC connection (handshake complete). A cheap, copyable handle: copies share
// the connection. When the last handle and the last stream half of a connection are released,
// the connection is closed with code 0 and an empty reason.
//
// Methods may be called from any thread; the QUIC state itself lives on the endpoint's strand.
// Every awaitable honours Asio cancellation and leaves no dangling work when cancelled.
// Errors of the stream operations: QuorviError::QuicConnection, carrying ApplicationClose when
// the peer closed the connection with an application code.
class Connection {
public:
    Connection() = default;

    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // Opening waits while the peer's stream limit is reached.
    boost::asio::awaitable<Result<BidiStream>> open_bidi();
    boost::asio::awaitable<Result<SendStream>> open_uni();
    // The peer's next stream of each kind, in the order they arrived. The peer may have only as
    // many streams waiting here, or accepted and not yet done with, as the limit we advertise.
    boost::asio::awaitable<Result<BidiStream>> accept_bidi();
    boost::asio::awaitable<Result<RecvStream>> accept_uni();

    // Closes with an application code and reason (sent in CONNECTION_CLOSE). Closing an already
    // closed connection has no effect: the peer sees the first code and reason only. Data not
    // yet sent is discarded.
    void close(std::uint64_t code, std::string_view reason);

    // Waits until the connection has ended and gives the error that every operation now fails
    // with (QuorviError::QuicConnection).
    boost::asio::awaitable<QuorviError> closed();
    // Why the connection ended; nothing while it is open.
    std::optional<CloseInfo> close_info() const;

    // TLS 1.3 keying-material exporter (RFC 8446 section 7.5) of this connection.
    Result<std::vector<std::uint8_t>> export_keying_material(
        std::string_view label, std::span<const std::uint8_t> context, std::size_t length) const;

    // DER of the peer's leaf certificate; empty when the peer presented none.
    const std::vector<std::uint8_t>& peer_certificate() const;
    // The negotiated application protocol.
    const std::string& alpn() const;
    bool is_server() const;

    boost::asio::ip::udp::endpoint remote_address() const;
    boost::asio::ip::udp::endpoint local_address() const;
    ConnectionStats stats() const;

    friend bool operator==(const Connection& a, const Connection& b) { return a.handle_ == b.handle_; }

private:
    friend class Endpoint;
    friend class detail::ConnectionCore;
    friend class detail::EndpointCore;
    explicit Connection(std::shared_ptr<detail::ConnectionHandle> handle) : handle_(std::move(handle)) {}

    std::shared_ptr<detail::ConnectionHandle> handle_;
};

}  // namespace quorvi::quic

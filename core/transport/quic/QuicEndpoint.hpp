#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/QuicAttempt.hpp"
#include "core/transport/quic/QuicConfig.hpp"
#include "core/transport/quic/QuicConnection.hpp"
#include "core/transport/quic/PacketIo.hpp"

namespace quorvi::quic {

namespace detail {
class EndpointCore;
class EndpointHandle;
}  // namespace detail

// A QUIC endpoint on one UDP socket: dials connections and, with a server configuration,
// accepts them (connection-ID demultiplexing, version negotiation and stateless resets
// included). A cheap, copyable handle. The socket stays open while a handle or a connection of
// the endpoint lives; releasing the last handle stops accepting, and the socket closes once its
// connections have ended.
//
// Methods may be called from any thread. Every awaitable honours Asio cancellation: a cancelled
// `connect` abandons (and closes) the connection attempt; a cancelled `accept` takes nothing.
class Endpoint {
public:
    Endpoint() = default;

    // Binds the UDP socket and starts receiving on `executor` (any executor of an io_context;
    // the endpoint serialises its own work on a strand). Errors: QuorviError::Io carrying the
    // system error (EADDRINUSE, EADDRNOTAVAIL, ...), QuorviError::Tls for a server
    // configuration GnuTLS rejects.
    static Result<Endpoint> bind(const boost::asio::any_io_executor& executor, EndpointConfig config);
    // An endpoint on packet I/O of the caller's (a layer that carries packets over its own
    // paths); with `server` it accepts connections. The endpoint's address is the I/O's local
    // address. Errors: QuorviError::Tls for a server configuration GnuTLS rejects,
    // QuicConnect without I/O.
    static Result<Endpoint> open(const boost::asio::any_io_executor& executor, std::unique_ptr<PacketIo> io,
                                 std::optional<ServerConfig> server);

    explicit operator bool() const noexcept { return handle_ != nullptr; }

    boost::asio::ip::udp::endpoint local_address() const;

    // Dials `remote` and completes once the QUIC and TLS handshakes are done. Errors:
    // QuorviError::QuicConnect when the attempt cannot start (unusable address, endpoint
    // closed), QuorviError::QuicConnection when the handshake fails (refused, certificate
    // rejected by the verifier, no common ALPN, no answer within the idle or handshake timeout).
    boost::asio::awaitable<Result<Connection>> connect(boost::asio::ip::udp::endpoint remote, ClientConfig config);

    // The next established incoming connection. Fails (QuicConnection) once the endpoint is
    // closed, or at once when it has no server configuration. On an endpoint that yields
    // attempts: takes the next attempt and accepts it, one handshake at a time.
    boost::asio::awaitable<Result<Connection>> accept();

    // The next client attempt, for endpoints whose ServerConfig has `attempts`: a client's first
    // Initial that the handshake bounds let in, before any connection state exists (see
    // Attempt). Fails (QuicConnection) once the endpoint is closed, or at once when it does not
    // yield attempts. A cancelled call takes nothing.
    boost::asio::awaitable<Result<Attempt>> accept_attempt();

    // Stops accepting and closes every connection with `code` and `reason`. The socket closes
    // once the connections have finished closing.
    void close(std::uint64_t code, std::string_view reason);

    // Waits until the endpoint has no connections left (after `close`: until it is shut down).
    boost::asio::awaitable<void> wait_idle();

    // Connections currently alive on this endpoint (including those still closing).
    std::size_t connection_count() const;

    friend bool operator==(const Endpoint& a, const Endpoint& b) { return a.handle_ == b.handle_; }

private:
    static Result<Endpoint> start(Result<std::shared_ptr<detail::EndpointCore>> core);
    explicit Endpoint(std::shared_ptr<detail::EndpointHandle> handle) : handle_(std::move(handle)) {}
    std::shared_ptr<detail::EndpointHandle> handle_;
};

}  // namespace quorvi::quic

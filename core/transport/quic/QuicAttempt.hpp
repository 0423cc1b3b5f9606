#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/error/QuorviError.hpp"
#include "core/transport/quic/QuicConnection.hpp"

namespace quorvi::quic {

namespace detail {
class AttemptHandle;
class EndpointCore;
}  // namespace detail

// A client's first Initial, held by the endpoint before it has created any connection state
// (see `Endpoint::accept_attempt`). The application decides once: `accept` runs the QUIC
// handshake, `refuse` answers with CONNECTION_CLOSE (CONNECTION_REFUSED) without any TLS work, so
// the client's dial fails at once. An attempt left undecided past the endpoint's
// `AttemptLimits::decide_within` is dropped; one whose last handle goes undecided is refused.
// A cheap, copyable handle; methods may be called from any thread.
class Attempt {
public:
    Attempt() = default;

    explicit operator bool() const noexcept { return handle_ != nullptr; }

    // Where the client's Initial came from.
    boost::asio::ip::udp::endpoint remote_address() const;

    // Runs the QUIC and TLS handshakes and completes with the established connection. Errors
    // (QuorviError::QuicConnection): "attempt expired" (not decided in time), "attempt already
    // decided", "endpoint closed", or the handshake's failure. Cancelling closes the connection.
    boost::asio::awaitable<Result<Connection>> accept();

    // Refuses the client at once (nothing happens when the attempt is already decided).
    void refuse();

    friend bool operator==(const Attempt& a, const Attempt& b) { return a.handle_ == b.handle_; }

private:
    friend class detail::EndpointCore;
    explicit Attempt(std::shared_ptr<detail::AttemptHandle> handle) : handle_(std::move(handle)) {}

    std::shared_ptr<detail::AttemptHandle> handle_;
};

}  // namespace quorvi::quic

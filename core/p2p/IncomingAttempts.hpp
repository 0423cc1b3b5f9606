#pragma once

// Where a host takes its peer-to-peer clients from: the next client's first packet (before any
// TLS work, with the key it came from), and the handshake of such an attempt.

#include "core/error/QuorviError.hpp"
#include "core/p2p/P2pEndpoint.hpp"

#include <boost/asio/awaitable.hpp>

namespace quorvi::p2p {

class IncomingAttempts {
public:
    virtual ~IncomingAttempts() = default;

    // The next client attempt; fails once the endpoint is closed or does not accept.
    virtual boost::asio::awaitable<Result<P2pAttempt>> next_attempt() = 0;
    // Runs an attempt's handshake (see P2pEndpoint::accept).
    virtual boost::asio::awaitable<Result<P2pConnection>> accept(P2pAttempt attempt) = 0;
};

// The attempts of a bare endpoint (one held by no shared handle).
std::shared_ptr<IncomingAttempts> attempts_of(P2pEndpoint endpoint);

}  // namespace quorvi::p2p

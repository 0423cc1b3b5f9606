#pragma once

// The host's admission of a client that came over the peer-to-peer endpoint. The client's
// first packet arrives as an attempt, before any TLS work (an attempt from no known peer was
// refused by the endpoint already); its handshake proves the client's endpoint id, under which
// the attempt limiter counts it, whatever address its packets come from.

#include "core/error/QuorviError.hpp"
#include "core/handshake/HostHandshake.hpp"
#include "core/p2p/P2pEndpoint.hpp"

#include <boost/asio/awaitable.hpp>

namespace quorvi::handshake {

// Runs the attempt's handshake on `endpoint` (the client's certificate key must be the key its
// packets came from), then admits the client as accept_lan_incoming_handshake does, with the
// client's endpoint id as limiter key and the connection held with "handshake aborted" from the
// moment it exists. The session's tasks run on the executor of the calling task.
// Errors: PeerClosed with the connection's error when its handshake fails or it ends before
// opening its control stream; otherwise those of complete_host_handshake.
boost::asio::awaitable<Result<HostHandshakeResult>> accept_p2p_incoming_handshake(p2p::P2pEndpoint endpoint,
                                                                                 p2p::P2pAttempt attempt,
                                                                                 HostAdmission admission);

}  // namespace quorvi::handshake

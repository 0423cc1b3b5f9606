#pragma once

// The host's admission of a client that came over the peer-to-peer endpoint. The client's
// first packet arrives as an attempt, before any TLS work (an attempt from no known peer was
// refused by the endpoint already); its handshake proves the client's endpoint id, under which
// the attempt limiter counts it, whatever address its packets come from.

#include "core/error/QuorviError.hpp"
#include "core/handshake/HostAcceptLoop.hpp"
#include "core/handshake/HostHandshake.hpp"
#include "core/identity/Ed25519Key.hpp"
#include "core/p2p/IncomingAttempts.hpp"

#include <functional>

#include <boost/asio/awaitable.hpp>

namespace quorvi::handshake {

// Runs the attempt's handshake on `endpoint` (the client's certificate key must be the key its
// packets came from), then admits the client as accept_lan_incoming_handshake does, with the
// client's endpoint id as limiter key and the connection held with "handshake aborted" from the
// moment it exists. The session's tasks run on the executor of the calling task.
// Errors: PeerClosed with the connection's error when its handshake fails or it ends before
// opening its control stream; otherwise those of complete_host_handshake.
boost::asio::awaitable<Result<HostHandshakeResult>> accept_p2p_incoming_handshake(
    std::shared_ptr<p2p::IncomingAttempts> endpoint, p2p::P2pAttempt attempt, HostAdmission admission);

// What happens with the outcome of one peer-to-peer attempt, from the client's endpoint id (the
// key its packets came from); runs under the attempt's permit.
using P2pAdmissionTask =
    std::function<boost::asio::awaitable<void>(identity::Ed25519PublicKey client, Result<HostHandshakeResult> outcome)>;

// The host's accept loop on the peer-to-peer endpoint, as run_lan_accept_tasks is on the LAN
// endpoint: each attempt takes one of `settings.max_concurrent` permits and is admitted by
// accept_p2p_incoming_handshake in a task of its own under `settings.handshake_timeout`; an
// attempt that finds no free permit is refused at once, before any TLS work, over the path it
// came by. Ends when the endpoint closes (or `settings.running` reads false).
boost::asio::awaitable<void> run_p2p_accept_tasks(std::shared_ptr<p2p::IncomingAttempts> endpoint,
                                                  AdmissionSource admission,
                                                  HostAcceptSettings settings, P2pAdmissionTask on_outcome);

}  // namespace quorvi::handshake

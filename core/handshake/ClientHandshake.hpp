#pragma once

// The client's side of the handshake: a dialled, not yet admitted connection becomes a running
// session. It opens the control stream, sends Hello with its channel proof, requires an
// accepting HelloAck, checks the host's proof and starts the session's tasks.
//
// It waits for the host's answer at most the options' answer_timeout (the host's own handshake
// limit), then closes the connection with code 0 and "handshake aborted". Callers may bound it
// further and cancel it by dropping it, which closes the connection the same way.

#include "core/error/QuorviError.hpp"
#include "core/handshake/HandshakeOptions.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/protocol/Messages.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/PendingClientTransport.hpp"

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::transport {

struct ClientHandshakeResult {
    protocol::HelloAck host_ack;  // as received
    std::shared_ptr<session::PeerSession> session;
    session::IncomingChannels incoming;
    // The host's certificate fingerprint read by the LAN dial; absent on the peer-to-peer path.
    std::optional<std::string> host_cert_fingerprint;
    // The host's public-key text: the dialled endpoint id on the peer-to-peer path, else the key
    // its proof verified to (absent when it did not verify).
    std::optional<std::string> host_key;
};

// Runs the handshake on the pending transport's connection (taken out of it) with the local
// identity, the PIN as the user typed it (may be empty) and the options. The session's tasks run
// on the executor of the calling task. `pending` and `identity` must outlive the call.
// Errors: Protocol "pending transport already consumed" (nothing sent); QuicConnection (control
// stream; on a peer-to-peer connection Wan "p2p-quic open_bi failed: {}"); the write's and read's errors unchanged (a host's refusal close arrives as its user
// text); Protocol "expected HelloAck from host"; UserMessage with the host's refusal reason;
// Protocol "host key mismatch: ..." when the host does not prove the expected key; PeerClosed
// "host handshake timed out" when the host has not answered within the answer timeout.
boost::asio::awaitable<Result<ClientHandshakeResult>> handshake_with_options(PendingClientTransport& pending,
                                                                            const identity::DeviceIdentity& identity,
                                                                            std::string pin,
                                                                            handshake::HandshakeOptions options);

// handshake_with_options with the default options.
boost::asio::awaitable<Result<ClientHandshakeResult>> handshake(PendingClientTransport& pending,
                                                               const identity::DeviceIdentity& identity,
                                                               std::string pin);

}  // namespace quorvi::transport

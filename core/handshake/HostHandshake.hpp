#pragma once

// The host's side of the handshake: admission of one incoming connection before any session
// exists. The attempt limiter is asked first (a blocked client is refused before its Hello is
// read), then the client's Hello (its first frame, at most kHelloFrameLimit bytes) is read, its
// channel proof verified, admission decided by trust and access password, HelloAck answered,
// and an admitted client's session started.
//
// No deadline for the whole of its own (only the LAN client's Hello must come by a given time):
// the host service runs each handshake under kHostHandshakeTimeout and cancels it by dropping
// it, which closes the connection with code 0 and "handshake aborted".

#include "core/error/QuorviError.hpp"
#include "core/handshake/HandshakeOptions.hpp"
#include "core/handshake/PinRateLimiter.hpp"
#include "core/identity/DeviceIdentity.hpp"
#include "core/identity/TrustedPeer.hpp"
#include "core/protocol/Messages.hpp"
#include "core/session/HostDiagSnapshot.hpp"
#include "core/session/PeerSession.hpp"
#include "core/transport/BackendStreams.hpp"
#include "core/transport/CloseOnDrop.hpp"
#include "core/transport/quic/QuicConnection.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace quorvi::handshake {

struct HostHandshakeResult {
    protocol::Hello hello;  // the client's, with all its fields
    std::shared_ptr<session::PeerSession> session;
    session::IncomingChannels incoming;
    // The public-key text the client's proof verified to; absent when it did not verify.
    std::optional<std::string> client_key;
};

// What a host admits clients by. The identity is read only and must outlive the handshakes;
// the limiter is shared by every handshake of the host.
struct HostAdmission {
    std::shared_ptr<const identity::DeviceIdentity> identity;
    PinRateLimiter limiter;
    // The access password (a PIN or strong access code); absent or empty: trusted clients only.
    std::optional<std::string> access_code;
    // What an admitted client's diagnosis probes are answered with from the start (the host's
    // name and OS word replace the ones given); absent: the defaults.
    std::optional<session::HostDiagSnapshot> host_facts;
};

// Takes up a connection of the host's LAN endpoint (its QUIC handshake done): the limiter key is
// the client's IP address, the control stream the first bidirectional stream it opens, and its
// Hello must have been read by `hello_by`. The connection is held with "handshake aborted" from
// the start. The session's tasks run on the executor of the calling task, which must be a strand
// (the Hello's deadline is raced with awaitable operators).
// Errors: PeerClosed with the connection's error when it ends before opening its control
// stream, PeerClosed "no Hello in time" when `hello_by` passes first; otherwise those of
// complete_host_handshake.
boost::asio::awaitable<Result<HostHandshakeResult>> accept_lan_incoming_handshake(
    quic::Connection incoming, HostAdmission admission, std::chrono::steady_clock::time_point hello_by);

// The record under which the host remembers an admitted client: its device id and name, its
// verified key as credential, inbound connections allowed. Nothing for a client whose proof did
// not verify: a client admitted without a credential is never trusted for later.
std::optional<identity::TrustedPeer> admitted_client_record(const HostHandshakeResult& admitted);

}  // namespace quorvi::handshake

namespace quorvi::transport {

// Admission on the client's control stream, counted under `limiter_key` (the client's IP address
// on a LAN connection, its endpoint id on a peer-to-peer one).
// Errors: UserMessage with the refusal text (the connection is then closed with code 1 "auth
// rejected" or 2 "rate limited", also when the refusing HelloAck cannot be written); the read's
// errors unchanged (a first frame announced above kHelloFrameLimit is a Protocol error before any
// of its body is read); Protocol "expected Hello as first control message"; the accepting
// HelloAck write's errors unchanged; PeerClosed "no Hello in time" when `hello_by` (given) passes
// before the whole Hello is read. Every error but a refusal closes the connection with code 0
// and "handshake aborted".
boost::asio::awaitable<Result<handshake::HostHandshakeResult>> complete_host_handshake(
    CloseOnDrop connection, BackendSendStream send, BackendRecvStream recv, handshake::HostAdmission admission,
    std::string limiter_key, std::optional<std::chrono::steady_clock::time_point> hello_by = std::nullopt);

}  // namespace quorvi::transport

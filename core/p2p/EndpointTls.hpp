#pragma once

// TLS and transport configuration of peer-to-peer connections. Both sides present the
// certificate over their endpoint key (EndpointCertificate.hpp) and require the other's: the
// dialler accepts only the server key it dialled, the server learns the client's endpoint id from
// the client's certificate. One application protocol, "quorvi/1".

#include "core/identity/Ed25519Key.hpp"
#include "core/transport/quic/QuicConfig.hpp"
#include "core/transport/quic/QuicConnection.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace quorvi::p2p {

// What a dial fails with when the server's certificate carries another key than the one dialled.
inline constexpr std::string_view kPeerKeyMismatch = "peer key mismatch";

// The transport of every peer-to-peer connection: idle time-out 12 s, keep-alive every 3 s,
// initial RTT 40 ms, stream receive window 384 KiB, connection receive window 1 MiB, send
// window 192 KiB, 1200-byte packets (no path MTU discovery). Declared losses are counted, so
// that each path's share of them can be reported.
quic::TransportSettings p2p_transport_settings();

// Accepting side: client certificate required (one over an Ed25519 key), ALPN "quorvi/1",
// attempts handed to the application before any TLS work.
quic::ServerConfig p2p_server_config(std::shared_ptr<const quic::TlsCredentials> credentials);

// Dialling side: presents `credentials`, offers "quorvi/1", and refuses a server whose
// certificate key is not `dialled` with "peer key mismatch".
quic::ClientConfig p2p_client_config(std::shared_ptr<const quic::TlsCredentials> credentials,
                                     const identity::Ed25519PublicKey& dialled);

// The remote side's endpoint id, read from the certificate it presented; nothing when it
// presented none (never the case on a connection configured as above).
std::optional<identity::Ed25519PublicKey> remote_endpoint_id(const quic::Connection& connection);

}  // namespace quorvi::p2p

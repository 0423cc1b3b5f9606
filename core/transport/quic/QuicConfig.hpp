#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "core/transport/quic/TlsCredentials.hpp"
#include "core/transport/quic/TransportSettings.hpp"

namespace quorvi::quic {

enum class ClientAuth {
    None,     // no certificate request
    Request,  // ask for a client certificate; a client without one is still accepted
    Require,  // a client without a certificate fails the handshake
};

// Bounds on the handshakes a server has in progress: each one holds a connection's state, and a
// single spoofable packet starts one.
struct HandshakeLimits {
    // Beyond this many handshakes in progress (or `max_per_address` from one address), a new
    // client must first prove its address with a Retry round trip. Zero validates every client.
    std::size_t validate_above = 64;
    // Handshakes in progress at most, and at most from one address: beyond them, a client whose
    // address is validated is refused at once (CONNECTION_REFUSED).
    std::size_t max_in_progress = 256;
    std::size_t max_per_address = 16;
    // A handshake not finished within this time is dropped (a shorter non-zero
    // `TransportSettings::handshake_timeout` applies instead).
    std::chrono::milliseconds timeout{10'000};
};

// An endpoint that yields attempts hands each client's first Initial (once the handshake bounds
// let it in) to the application before it creates any connection state; the application
// accepts the attempt (the QUIC handshake runs) or refuses it (CONNECTION_REFUSED, at once).
struct AttemptLimits {
    // Attempts waiting for `Endpoint::accept_attempt` at most; beyond, a client whose address
    // is validated is refused and any other is ignored (its Initial comes again).
    std::size_t max_queued = 64;
    // An attempt neither accepted nor refused within this time is dropped.
    std::chrono::milliseconds decide_within{2'000};
};

// How an endpoint accepts incoming connections.
struct ServerConfig {
    std::shared_ptr<const TlsCredentials> credentials;  // required
    // Accepted application protocols; a client offering none of them fails the handshake.
    std::vector<std::string> alpn;
    ClientAuth client_auth = ClientAuth::None;
    // Checks a client certificate when one is presented (empty: any certificate is accepted).
    CertificateVerifier verify_client;
    TransportSettings transport;
    // Established connections waiting for `Endpoint::accept`; beyond this, new connections
    // are refused.
    std::size_t accept_backlog = 128;
    HandshakeLimits handshakes;
    // With limits: the endpoint yields attempts (see AttemptLimits); without: it starts every
    // handshake the bounds let in and hands out established connections.
    std::optional<AttemptLimits> attempts;
};

// How one outgoing connection is made.
struct ClientConfig {
    std::vector<std::string> alpn;  // offered application protocols (at least one)
    std::string server_name;        // TLS SNI; empty sends none
    // Checks the server's leaf certificate. Empty accepts any certificate (the caller can still
    // read it from the connection afterwards).
    CertificateVerifier verify_server;
    // Presented when the server asks for a client certificate; empty presents none.
    std::shared_ptr<const TlsCredentials> client_credentials;
    TransportSettings transport;
};

// One UDP socket.
struct EndpointConfig {
    boost::asio::ip::udp::endpoint local;  // address to bind; port 0 picks a free port
    // For an IPv6 address: accept only IPv6 (true) or also IPv4 through mapped addresses
    // (false, a dual-stack socket). Ignored for IPv4.
    bool ipv6_only = true;
    // Accept incoming connections with this configuration; without it the endpoint only dials.
    std::optional<ServerConfig> server;
};

}  // namespace quorvi::quic

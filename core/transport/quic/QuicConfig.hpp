#pragma once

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

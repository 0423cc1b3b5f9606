/*
 * Builds the QUIC settings for both ends of a peer-to-peer connection, with the same transport
 * values and ALPN on each side. Identity rests on the certificate key: the server takes any client
 * whose certificate yields an endpoint id, while the dialler compares that id with the one it
 * expects.
 */
#include "core/p2p/EndpointTls.hpp"

#include "core/p2p/EndpointCertificate.hpp"
#include "core/protocol/ProtocolConstants.hpp"

namespace quorvi::p2p {

using namespace std::chrono_literals;

quic::TransportSettings p2p_transport_settings() {
    quic::TransportSettings s;
    s.idle_timeout = 12s;
    // Must stay well below the idle time-out: at 3 s against 12 s, a few keep-alives in a row can
    // be lost before the connection times out.
    s.keep_alive_interval = 3s;
    s.initial_rtt = 40ms;
    s.stream_receive_window = 393216;
    s.connection_receive_window = 1048576;
    s.send_window = 196608;
    s.path_mtu_discovery = false;
    s.max_udp_payload_size = 1200;
    s.count_lost_packets = true;
    return s;
}

quic::ServerConfig p2p_server_config(std::shared_ptr<const quic::TlsCredentials> credentials) {
    quic::ServerConfig s;
    s.credentials = std::move(credentials);
    s.alpn = {std::string(protocol::kAlpn)};
    s.client_auth = quic::ClientAuth::Require;
    s.verify_client = [](std::span<const std::uint8_t> leaf) -> Result<void> {
        if (!endpoint_id_of_certificate(leaf)) {
            return fail(QuorviError::tls("client certificate carries no endpoint key"));
        }
        return ok();
    };
    s.transport = p2p_transport_settings();
    s.attempts = quic::AttemptLimits{};
    return s;
}

quic::ClientConfig p2p_client_config(std::shared_ptr<const quic::TlsCredentials> credentials,
                                     const identity::Ed25519PublicKey& dialled) {
    quic::ClientConfig c;
    c.alpn = {std::string(protocol::kAlpn)};
    c.client_credentials = std::move(credentials);
    // The key is captured by value, because the callback is kept in the returned config and can
    // outlive the reference parameter.
    c.verify_server = [dialled](std::span<const std::uint8_t> leaf) -> Result<void> {
        const auto id = endpoint_id_of_certificate(leaf);
        if (!id || *id != dialled) return fail(QuorviError::tls(std::string(kPeerKeyMismatch)));
        return ok();
    };
    c.transport = p2p_transport_settings();
    return c;
}

std::optional<identity::Ed25519PublicKey> remote_endpoint_id(const quic::Connection& connection) {
    return endpoint_id_of_certificate(connection.peer_certificate());
}

}  // namespace quorvi::p2p

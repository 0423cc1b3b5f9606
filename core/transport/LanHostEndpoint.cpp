/*
 * Turns a device identity into a listening QUIC endpoint. The certificate and key become TLS
 * credentials, these go into one server configuration, and that configuration is offered first to
 * a dual-stack socket when the address is the IPv4 wildcard, otherwise straight to a plain bind.
 * Credential failures return before a socket is opened.
 */
#include "core/transport/LanHostEndpoint.hpp"

#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/CryptoInit.hpp"
#include "core/transport/QuicTransportSettings.hpp"

#include <fmt/format.h>

#include <system_error>

namespace quorvi::transport {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

bool is_address_in_use(const QuorviError& e) {
    return e.kind() == QuorviError::Kind::Io && e.error_code() == std::errc::address_in_use;
}

// Only Tls errors are reworded; an Io error passes through unchanged, so the caller can still read
// its kind and system error code.
Result<quic::Endpoint> bind_plain(const asio::any_io_executor& executor, quic::EndpointConfig config) {
    auto endpoint = quic::Endpoint::bind(executor, std::move(config));
    if (!endpoint && endpoint.error().kind() == QuorviError::Kind::Tls) {
        return fail(QuorviError::tls(fmt::format("quic server config failed: {}", endpoint.error().detail())));
    }
    return endpoint;
}

}  // namespace

Result<quic::Endpoint> bind_host_endpoint(const asio::any_io_executor& executor,
                                          const identity::DeviceIdentity& identity,
                                          const udp::endpoint& addr, HostAcceptMode mode) {
    init_crypto();

    // The device certificate is self-signed: its chain is the certificate alone.
    const auto cert_and_key = identity.tls_cert_and_key();
    // front() below is undefined on an empty chain, so this test has to come first.
    if (cert_and_key.cert_chain_der.empty()) {
        return fail(QuorviError::tls("server tls config failed: no certificate"));
    }
    auto credentials = quic::TlsCredentials::load(cert_and_key.cert_chain_der.front(), cert_and_key.key_pkcs8_der,
                                                  quic::EncodingFormat::Der);
    if (!credentials) {
        return fail(QuorviError::tls(fmt::format("server tls config failed: {}", credentials.error().detail())));
    }
    quic::ServerConfig server;
    server.credentials = *std::move(credentials);
    server.alpn = {std::string(protocol::kAlpn)};
    server.client_auth = quic::ClientAuth::None;
    server.transport = *lan_transport_config();
    // In Connections mode the attempts field keeps its default; setting it is what selects the
    // other mode.
    if (mode == HostAcceptMode::Attempts) server.attempts = quic::AttemptLimits{};

    if (!executor) {
        return fail(QuorviError::protocol("no async runtime available for the QUIC endpoint"));
    }

    if (addr.address().is_v4() && addr.address().is_unspecified()) {
        quic::EndpointConfig dual;
        dual.local = udp::endpoint(asio::ip::address_v6::any(), addr.port());
        dual.ipv6_only = false;
        // Copied, not moved: the plain bind below still needs the configuration if this attempt
        // fails.
        dual.server = server;
        auto endpoint = quic::Endpoint::bind(executor, std::move(dual));
        if (endpoint) return endpoint;
        // The port is taken: say so rather than quietly serving IPv4 only somewhere else.
        if (is_address_in_use(endpoint.error())) return endpoint;
        // No IPv6 on this system, or the dual-stack endpoint could not be set up: IPv4 only.
    }

    quic::EndpointConfig plain;
    plain.local = addr;
    plain.server = std::move(server);
    return bind_plain(executor, std::move(plain));
}

}  // namespace quorvi::transport

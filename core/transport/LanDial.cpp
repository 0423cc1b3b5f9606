#include "core/transport/LanDial.hpp"

#include "core/identity/Text.hpp"
#include "core/protocol/ProtocolConstants.hpp"
#include "core/transport/CryptoInit.hpp"
#include "core/transport/PinnedOrTofuVerifier.hpp"
#include "core/transport/QuicTransportSettings.hpp"
#include "core/transport/quic/QuicEndpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvi::transport {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// An address literal without a zone suffix; asio would accept "fe80::1%en0", which must go to
// the resolver instead.
std::optional<asio::ip::address> parse_literal(std::string_view text) {
    if (text.find('%') != std::string_view::npos) return std::nullopt;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return address;
}

// TLS 1.3 client with the pin check, ALPN "quorvi/1", the fixed LAN server name and the
// transport settings that the target's address calls for.
quic::ClientConfig client_config_for(const udp::endpoint& target, std::optional<std::string> expected_fingerprint,
                                     bool count_lost_packets) {
    auto verifier = std::make_shared<const PinnedOrTofuVerifier>(std::move(expected_fingerprint));
    quic::ClientConfig config;
    config.alpn = {std::string(protocol::kAlpn)};
    config.server_name = std::string(protocol::kLanServerName);
    config.verify_server = [verifier](std::span<const std::uint8_t> leaf_der) { return verifier->check_leaf(leaf_der); };
    config.transport = *transport_config_for(target.address());
    config.transport.count_lost_packets = count_lost_packets;
    return config;
}

}  // namespace

asio::awaitable<Result<udp::endpoint>> resolve_host_socket_addr(std::string host, std::uint16_t port) {
    const std::string_view trimmed = identity::trim_unicode_whitespace(host);
    if (auto ip = parse_literal(trimmed)) co_return udp::endpoint(*ip, port);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
        if (auto ip = parse_literal(trimmed.substr(1, trimmed.size() - 2))) co_return udp::endpoint(*ip, port);
    }

    const std::string host_port = fmt::format("{}:{}", trimmed, port);
    const auto resolve_failed = [&](const boost::system::error_code& ec) {
        return fail(QuorviError::wan(fmt::format("DNS resolve failed for {}: {}", host_port, ec.message())));
    };
    // Asio passes an empty name on as "this machine", which the system resolver answers with
    // loopback: a blank host text would quietly dial this machine. It names no host at all.
    if (trimmed.empty()) co_return resolve_failed(asio::error::host_not_found);
    udp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] = co_await resolver.async_resolve(std::string(trimmed), std::to_string(port),
                                                         asio::as_tuple(asio::use_awaitable));
    if (ec) co_return resolve_failed(ec);

    std::vector<udp::endpoint> addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
    if (addresses.empty()) co_return fail(QuorviError::wan(fmt::format("no IP addresses resolved for {}", host_port)));
    order_ipv6_first(addresses);
    co_return addresses.front();
}

void order_ipv6_first(std::vector<udp::endpoint>& addresses) {
    std::stable_sort(addresses.begin(), addresses.end(), [](const udp::endpoint& a, const udp::endpoint& b) {
        return a.address().is_v6() && !b.address().is_v6();
    });
}

asio::awaitable<Result<PendingClientTransport>> dial_host_pinned(udp::endpoint target,
                                                                 std::optional<std::string> expected_fingerprint,
                                                                 bool count_lost_packets) {
    init_crypto();
    auto config = client_config_for(target, std::move(expected_fingerprint), count_lost_packets);

    quic::EndpointConfig local;
    local.local = target.address().is_v6() ? udp::endpoint(asio::ip::address_v6::any(), 0)
                                           : udp::endpoint(asio::ip::address_v4::any(), 0);
    // An IPv6 socket that takes IPv4 too, so an IPv4-mapped target (::ffff:a.b.c.d) is reachable.
    local.ipv6_only = false;
    auto endpoint = quic::Endpoint::bind(co_await asio::this_coro::executor, std::move(local));
    if (!endpoint) co_return fail(endpoint.error());

    auto connection = co_await endpoint->connect(target, std::move(config));
    if (!connection) {
        // TLS errors at this point come from setting up the client's TLS session for QUIC.
        if (connection.error().kind() == QuorviError::Kind::Tls) {
            co_return fail(QuorviError::tls(fmt::format("quic client config failed: {}", connection.error().detail())));
        }
        co_return fail(connection.error());
    }

    auto fingerprint = extract_lan_peer_cert_fingerprint(*connection);
    co_return PendingClientTransport(SessionBackend::lan(*std::move(connection)), std::move(fingerprint), std::nullopt);
}

}  // namespace quorvi::transport

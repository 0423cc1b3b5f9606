/*
 * Joins the LAN dial and the client handshake, and links both to the stored peers. A remembered
 * certificate fingerprint is looked up to find the key the host must prove, and the record built
 * after a connection holds the fingerprint and key that the next lookup needs.
 */
#include "core/handshake/LanConnect.hpp"

#include "core/transport/LanDial.hpp"
#include "core/transport/PinnedOrTofuVerifier.hpp"

namespace quorvi::transport {

namespace asio = boost::asio;

asio::awaitable<Result<ClientHandshakeResult>> connect_to_host_pinned_with_options(
    asio::ip::udp::endpoint target, std::optional<std::string> expected_fingerprint,
    const identity::DeviceIdentity& identity, std::string pin, handshake::HandshakeOptions options) {
    // Must run before the dial, which moves the fingerprint away. A key the caller already expects
    // is kept.
    if (!options.expected_host_key) options.expected_host_key = handshake::known_host_key(identity, expected_fingerprint);
    // A session opened to diagnose the link counts its lost packets, so the diagnosis reads the
    // loss of the transport itself rather than only that of its few probes.
    auto pending = co_await dial_host_pinned(target, std::move(expected_fingerprint), options.diagnostic_only);
    if (!pending) co_return fail(pending.error());
    co_return co_await handshake_with_options(*pending, identity, std::move(pin), std::move(options));
}

asio::awaitable<Result<ClientHandshakeResult>> connect_to_host_pinned(asio::ip::udp::endpoint target,
                                                                      std::optional<std::string> expected_fingerprint,
                                                                      const identity::DeviceIdentity& identity,
                                                                      std::string pin) {
    co_return co_await connect_to_host_pinned_with_options(target, std::move(expected_fingerprint), identity,
                                                           std::move(pin), {});
}

}  // namespace quorvi::transport

namespace quorvi::handshake {

std::optional<std::string> known_host_key(const identity::DeviceIdentity& identity,
                                          const std::optional<std::string>& pinned_fingerprint) {
    // An empty pin means first use; without this test it would match a peer stored without a
    // fingerprint.
    if (!pinned_fingerprint || pinned_fingerprint->empty()) return std::nullopt;
    for (const auto& [device_id, peer] : identity.trusted_peers) {
        // A peer without a key is passed over and the search goes on, as another entry may hold
        // the same fingerprint with a key. "AB12" matches "ab12", but not "ab123".
        if (!peer.endpoint_id.empty() && peer.cert_fingerprint.size() == pinned_fingerprint->size() &&
            transport::equal_ignoring_ascii_case(peer.cert_fingerprint, *pinned_fingerprint)) {
            return peer.endpoint_id;
        }
    }
    return std::nullopt;
}

identity::TrustedPeer connected_host_record(const transport::ClientHandshakeResult& connected) {
    identity::TrustedPeer peer;
    peer.device_id = connected.host_ack.device_id;
    peer.device_name = connected.host_ack.device_name;
    // An absent fingerprint or key is stored as empty text, which the lookup above treats as
    // unknown.
    peer.cert_fingerprint = connected.host_cert_fingerprint.value_or("");
    peer.endpoint_id = connected.host_key.value_or("");
    peer.last_connected_ms = identity::now_epoch_ms();
    // Having reached a host gives it no right to connect back, unlike the record a host keeps of
    // an admitted client.
    peer.allow_inbound = false;
    return peer;
}

}  // namespace quorvi::handshake

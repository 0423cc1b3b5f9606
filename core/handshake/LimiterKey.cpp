/*
 * Builds the limiter's keys from a client's IP address or endpoint id; the port is left out, so
 * reconnecting from another port continues the same count.
 */
#include "core/handshake/LimiterKey.hpp"

#include "core/identity/PublicKeyText.hpp"

namespace quorvi::handshake {

std::string lan_limiter_key(const boost::asio::ip::udp::endpoint& client) {
    const auto address = client.address();
    // The order matters: to_v6 throws for an IPv4 address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string p2p_limiter_key(const identity::Ed25519PublicKey& client_endpoint_id) {
    return identity::public_key_text(client_endpoint_id);
}

}  // namespace quorvi::handshake

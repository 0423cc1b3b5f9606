#pragma once

// A peer-to-peer endpoint's address: its endpoint id (the Ed25519 public key), the relays it can
// be reached through and its direct socket addresses. An endpoint reports its own address in this
// form (the host's ticket is built from it), and a client dials a peer by one.

#include "core/identity/Ed25519Key.hpp"
#include "core/wan/RelayUrl.hpp"

#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace quorvi::wan {

struct EndpointAddr {
    identity::Ed25519PublicKey endpoint_id{};
    std::vector<RelayUrl> relay_urls;
    std::vector<boost::asio::ip::udp::endpoint> direct_addrs;
};

}  // namespace quorvi::wan

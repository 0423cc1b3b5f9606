#pragma once

// What the peer-to-peer endpoint needs of its relays: packets to a peer addressed by its endpoint
// key, and the packets peers send us through any relay we are logged in to. The relay client set
// implements it over WebSocket connections to relay servers; the endpoint's packet layer uses it
// as its relay path and never sees a socket.
//
// All calls are made on the endpoint's strand; the handler is called there too.

#include "core/p2p/RelayFrame.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvi::p2p {

class RelayLink {
public:
    // One packet from `source`, and the relay URL it came through (replies to that peer leave by
    // the same relay).
    using ReceiveHandler =
        std::function<void(const RelayKey& source, std::span<const std::uint8_t> packet, const std::string& relay_url)>;

    virtual ~RelayLink() = default;

    // Queues one packet for `destination`. `relay_url_hint` names the relay the peer is known to
    // use (from its ticket, or the relay its last packet came through); empty means "any relay
    // we are connected to". Returns false when no relay can take it now (not connected, queue
    // full): the packet is dropped, as on a lossy path.
    virtual bool send(const RelayKey& destination, std::span<const std::uint8_t> packet,
                      const std::string& relay_url_hint) = 0;

    virtual void set_receive_handler(ReceiveHandler handler) = 0;

    // True while at least one relay has accepted our login.
    virtual bool online() const = 0;

    // The URL of the relay a packet to `destination` would leave by now, for path descriptions
    // ("Relay(https://…)"); nullopt when none is connected.
    virtual std::optional<std::string> route_for(const RelayKey& destination,
                                                 const std::string& relay_url_hint) const = 0;

    // The URLs of our own relays that have accepted our login, in the order they were configured:
    // where peers can reach us now (relays dialled only to reach one peer are not among them).
    virtual std::vector<std::string> home_relays() const = 0;
};

}  // namespace quorvi::p2p

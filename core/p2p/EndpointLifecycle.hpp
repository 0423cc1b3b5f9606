#pragma once

// The peer-to-peer endpoint as the rest of the core holds it: a shared handle to one bound
// endpoint of this device's key. The directory's shared-endpoint management (core/ffi) keeps it
// open, hands it out under leases, tells it when the network changed, and closes it when idle;
// the host's WAN side accepts on it, publishes its address and keeps its external addresses.
//
// The awaitables run on the caller's executor; an implementation hops to its own strand as it
// needs. Only the incoming attempts report errors.

#include "core/error/QuorviError.hpp"
#include "core/p2p/IncomingAttempts.hpp"
#include "core/wan/EndpointAddr.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quorvi::p2p {

// Reports of an endpoint's own address: one when it is first asked, then one whenever it changed
// (the machine's interfaces, the relays that accepted our login, or our direct candidates).
class AddressWatch {
public:
    virtual ~AddressWatch() = default;
    // The next report; nothing once the endpoint has closed. One caller at a time.
    virtual boost::asio::awaitable<std::optional<wan::EndpointAddr>> next() = 0;
};

class EndpointLifecycle : public IncomingAttempts {
public:
    // True once the endpoint has closed, whether asked to or by itself (its socket failed, its
    // engine ended). Never goes back to false. Callable from any thread.
    virtual bool is_closed() const noexcept = 0;

    // Closes the endpoint gracefully: its connections are closed and the close is given the
    // time to go out; completes when the endpoint is fully closed. Closing a closed endpoint
    // completes at once.
    virtual boost::asio::awaitable<void> close() = 0;

    // Tells the endpoint that the network has changed, so that it discovers its addresses and
    // paths anew; completes when it has taken the notice in.
    virtual boost::asio::awaitable<void> network_change() = 0;

    // Dials a peer by its endpoint id, as P2pEndpoint::connect does: the connection, or
    // QuicConnect (no way to the peer, the endpoint closed) or QuicConnection (handshake failed).
    // Cancelling the wait abandons the dial.
    virtual boost::asio::awaitable<Result<P2pConnection>> connect(wan::EndpointAddr target) = 0;

    // Waits until the endpoint is online (a relay connected, or bound when it has no relays), at
    // most `timeout`. True when online.
    virtual boost::asio::awaitable<bool> wait_online(std::chrono::milliseconds timeout) = 0;

    // The endpoint's own address as peers can use it now: its id, the relays that accepted our
    // login, and its direct candidates.
    virtual boost::asio::awaitable<wan::EndpointAddr> own_address() = 0;

    // Replaces the addresses the endpoint publishes as its own public ones. Any thread; ignored
    // once the endpoint has closed.
    virtual void set_external_addresses(std::vector<boost::asio::ip::udp::endpoint> external) = 0;

    // A new watch of the endpoint's own address.
    virtual std::shared_ptr<AddressWatch> watch_addresses() = 0;
};

}  // namespace quorvi::p2p

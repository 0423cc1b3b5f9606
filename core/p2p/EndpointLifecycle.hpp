#pragma once

// The peer-to-peer endpoint's lifecycle as the rest of the core holds it: a shared handle to one
// bound endpoint of this device's key. The directory's shared-endpoint management (core/ffi) keeps it
// open, hands it out under leases, tells it when the network changed, and closes it when idle;
// this is what that management needs of it. The dialling, accepting and path-inspection members
// of the endpoint sit beside these.
//
// The awaitables run on the caller's executor; an implementation hops to its own strand as it
// needs. None of them reports an error.

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace quorvi::p2p {

class EndpointLifecycle {
public:
    virtual ~EndpointLifecycle() = default;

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

    // Waits until the endpoint is online (a relay connected, or bound when it has no relays), at
    // most `timeout`. True when online.
    virtual boost::asio::awaitable<bool> wait_online(std::chrono::milliseconds timeout) = 0;
};

}  // namespace quorvi::p2p

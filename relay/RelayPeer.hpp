#pragma once

// A logged-in relay client as the other clients' sessions see it: frames can be handed to it from
// any thread, and it can be told to go because a newer login took its key.

#include <cstdint>
#include <vector>

namespace quorvi::relay {

class RelayPeer {
public:
    virtual ~RelayPeer() = default;
    // Queues a frame for the client, or drops it when the client's queue is full. Any thread.
    virtual void deliver(std::vector<std::uint8_t> frame) = 0;
    // Ends the session with the close reason of a replaced login. Any thread.
    virtual void replaced() = 0;
};

}  // namespace quorvi::relay

#pragma once

// The limits and timings of the relay client (one connection per relay).

#include "core/p2p/RelayFrame.hpp"

#include <chrono>
#include <cstddef>

namespace quorvi::p2p {

// The largest WebSocket message the client sends: a relay refuses larger ones by default, and
// closes the connection on one. A relay that reads less names its limit in its upgrade response
// (kRelayMaxMessageHeader), and the connection keeps to it. A packet whose send frame would be
// larger is refused locally.
inline constexpr std::size_t kMaxRelaySendMessageLen = 65536;
// The largest packet the relay client sends.
inline constexpr std::size_t kMaxRelayClientPacketLen =
    kMaxRelaySendMessageLen - kRelayPacketsHeaderLen - kRelayPacketPrefixLen;
// The largest WebSocket message the client reads (a relay merges the queued packets of one
// sender up to its own message limit); a larger one ends the connection.
inline constexpr std::size_t kMaxRelayReceiveMessageLen = 1024 * 1024;

struct RelayClientOptions {
    // From the start of an attempt (name lookup, TCP, TLS, upgrade) to the relay's login answer.
    std::chrono::milliseconds login_timeout{std::chrono::seconds(10)};
    // Waits between attempts: doubling from the first to the last, jittered (RelayBackoff). A
    // connection that stayed logged in for `stable_after` starts again from the first.
    std::chrono::milliseconds initial_backoff{500};
    std::chrono::milliseconds max_backoff{std::chrono::seconds(30)};
    std::chrono::milliseconds stable_after{std::chrono::seconds(10)};
    // After a newer login with our key replaced the connection: the wait before logging in again,
    // doubling with each replacement up to the last (back to the first an hour after the last
    // replacement), so that two processes with one key do not take it from each other quickly.
    std::chrono::milliseconds replaced_backoff{std::chrono::seconds(5)};
    std::chrono::milliseconds max_replaced_backoff{std::chrono::minutes(5)};
    // Bytes of packets waiting per connection; more are dropped.
    std::size_t send_queue_bytes = 512 * 1024;
    // A relay silent for half this long is pinged, and dropped when silent for all of it.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
    // How often a logged-in connection measures its round-trip time (WebSocket ping and pong).
    std::chrono::milliseconds rtt_interval{std::chrono::seconds(5)};
    // Relays connected on demand (a dialled peer's relay outside our map), at most; the least
    // recently used one is closed for a new one.
    std::size_t max_on_demand_relays = 8;
};

}  // namespace quorvi::p2p
